# Flipping between two 62 MB pages with highlighting on against one comparison: peak memory and
# exit time; run: bench_changeflip [--mb N] [--flips N] [--gap MS]
add_executable(bench_changeflip bench_changeflip.cpp)
target_link_libraries(bench_changeflip PRIVATE nibora_ui)
