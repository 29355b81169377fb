# RSS and the history folder over 50 automatic runs of the sample service's changing pages, through
# the watch clock; run: bench_watchruns [--runs N] [--history-kib N]. It borrows the tests' private bus, keyring,
# notification service and fixture server, so it is built only with the tests.
if(TARGET nibora_uitestsupport)
    add_executable(bench_watchruns ${CMAKE_CURRENT_LIST_DIR}/bench_watchruns.cpp
        ${CMAKE_SOURCE_DIR}/tools/SamplePages.cpp ${CMAKE_SOURCE_DIR}/tools/SamplePages.h)
    target_link_libraries(bench_watchruns PRIVATE nibora_uitestsupport)
    target_include_directories(bench_watchruns PRIVATE ${CMAKE_SOURCE_DIR})
endif()
