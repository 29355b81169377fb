# Page view of 1, 10 and 50 MB pages against sed | iconv; run: bench_pageview [runs]
add_executable(bench_pageview bench_pageview.cpp)
target_link_libraries(bench_pageview PRIVATE nibora_ui)
