# Printing a 200,000-line page to PDF against a minimal QPainter->QPrinter program; run: bench_print [runs]
add_executable(bench_print ${CMAKE_CURRENT_LIST_DIR}/bench_print.cpp)
target_link_libraries(bench_print PRIVATE nibora_ui nibora_print)
