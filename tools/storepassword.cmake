add_executable(nibora-store-password ${CMAKE_CURRENT_LIST_DIR}/StorePassword.cpp)
target_link_libraries(nibora-store-password PRIVATE nibora_core)
