add_executable(dupcheck_probe dupcheck_probe.cpp)
target_link_libraries(dupcheck_probe PRIVATE nibora_app)

nibora_add_test(NAME test_dupcheck SOURCES test_dupcheck.cpp LIBS nibora_app NO_KEYRING TIMEOUT 300)
add_dependencies(test_dupcheck dupcheck_probe nibora)
target_compile_definitions(test_dupcheck PRIVATE
    DUPCHECK_PROBE="$<TARGET_FILE:dupcheck_probe>"
    NIBORA_EXE="$<TARGET_FILE:nibora>")
# The same on a real X server: the program's own windows as the window manager sees them.
nibora_add_test(NAME test_dupcheck_x11 FROM test_dupcheck XVFB NO_KEYRING TIMEOUT 300)
