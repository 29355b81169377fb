# Page view of a 1 MB and a 10 MB page against sed | iconv; run: bench_pageview [runs]
add_executable(bench_pageview bench_pageview.cpp)
target_link_libraries(bench_pageview PRIVATE nibora_ui)
