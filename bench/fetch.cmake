# Fetch run against curl and a bare connect-and-echo floor; run build/bench/bench_fetch_driver.
add_executable(bench_fetch ${CMAKE_CURRENT_LIST_DIR}/bench_fetch.cpp)
target_link_libraries(bench_fetch PRIVATE nibora_core)

add_executable(bench_fetch_driver ${CMAKE_CURRENT_LIST_DIR}/bench_fetch_driver.cpp)
target_link_libraries(bench_fetch_driver PRIVATE Threads::Threads)
add_dependencies(bench_fetch_driver bench_fetch nibora-sample-service)
target_compile_definitions(bench_fetch_driver PRIVATE
    NIBORA_SAMPLE_SERVICE="$<TARGET_FILE:nibora-sample-service>"
    NIBORA_BENCH_FETCH="$<TARGET_FILE:bench_fetch>"
    NIBORA_BENCH_DRIVER="$<TARGET_FILE:bench_fetch_driver>")
