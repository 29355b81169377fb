# The stand-in member site that tests, benchmarks and scripts/demo run against.
add_executable(nibora-sample-service
    ${CMAKE_CURRENT_LIST_DIR}/SampleService.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SampleServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SampleServer.h
    ${CMAKE_CURRENT_LIST_DIR}/SamplePages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SamplePages.h)
target_link_libraries(nibora-sample-service PRIVATE Qt6::Core Boost::headers OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
target_include_directories(nibora-sample-service PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(nibora-sample-service PRIVATE BOOST_ASIO_NO_DEPRECATED)
