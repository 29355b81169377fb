# Page view of a 10 MB page with change highlighting on against off; run: bench_highlight [RUNS]
add_executable(bench_highlight ${CMAKE_CURRENT_LIST_DIR}/bench_highlight.cpp)
target_link_libraries(bench_highlight PRIVATE nibora_ui)
