# The TLS module opened only for https, found by the program, and missed with a message.
add_executable(tls_probe tls_probe.cpp)
target_link_libraries(tls_probe PRIVATE nibora_core)
# The same client in a program that cannot find the module: a broken install.
add_executable(tls_probe_without_module tls_probe.cpp)
target_link_libraries(tls_probe_without_module PRIVATE nibora_core)
set_target_properties(tls_probe_without_module PROPERTIES SKIP_BUILD_RPATH ON)
nibora_add_test(NAME test_tlsmodule SOURCES test_tlsmodule.cpp)
add_dependencies(test_tlsmodule tls_probe tls_probe_without_module)
target_compile_definitions(test_tlsmodule PRIVATE NIBORA_TLS_PROBE="$<TARGET_FILE:tls_probe>"
    NIBORA_TLS_PROBE_WITHOUT_MODULE="$<TARGET_FILE:tls_probe_without_module>")
