# Fetch run against curl and a bare connect-and-echo floor; run build/bench/bench_fetch_driver.
# bench_fetch is the client process it times, not a benchmark of its own: it lives in helpers/.
add_executable(bench_fetch ${CMAKE_CURRENT_LIST_DIR}/bench_fetch.cpp)
target_link_libraries(bench_fetch PRIVATE nibora_core)
# The fetch needs Qt Core, the HTTP client and OpenSSL; the keyring's libraries (QtKeychain, QtDBus)
# come with nibora_core but no object the run uses calls them.
target_link_options(bench_fetch PRIVATE -Wl,--as-needed)
set_target_properties(bench_fetch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/helpers)

add_executable(bench_fetch_driver ${CMAKE_CURRENT_LIST_DIR}/bench_fetch_driver.cpp)
target_link_libraries(bench_fetch_driver PRIVATE Threads::Threads)
add_dependencies(bench_fetch_driver bench_fetch nibora-sample-service)
target_compile_definitions(bench_fetch_driver PRIVATE
    NIBORA_SAMPLE_SERVICE="$<TARGET_FILE:nibora-sample-service>"
    NIBORA_BENCH_FETCH="$<TARGET_FILE:bench_fetch>"
    NIBORA_BENCH_DRIVER="$<TARGET_FILE:bench_fetch_driver>")
