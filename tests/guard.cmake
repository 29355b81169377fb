add_executable(dupcheck_probe dupcheck_probe.cpp)
target_link_libraries(dupcheck_probe PRIVATE nibora_app)

nibora_add_test(NAME test_dupcheck SOURCES test_dupcheck.cpp LIBS nibora_app NO_KEYRING TIMEOUT 300)
add_dependencies(test_dupcheck dupcheck_probe nibora)
target_compile_definitions(test_dupcheck PRIVATE
    DUPCHECK_PROBE="$<TARGET_FILE:dupcheck_probe>"
    NIBORA_EXE="$<TARGET_FILE:nibora>")
