# The line diff at 50, 75 and 150 MB: ms per MB and peak memory; run: bench_linediff [--runs N] [MB ...]
add_executable(bench_linediff bench_linediff.cpp)
target_link_libraries(bench_linediff PRIVATE nibora_core)
