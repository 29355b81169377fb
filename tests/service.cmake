# The stand-in member site, driven as a subprocess over loopback.
nibora_add_test(NAME test_sampleservice SOURCES test_sampleservice.cpp TIMEOUT 60)
add_dependencies(test_sampleservice nibora-sample-service)
target_compile_definitions(test_sampleservice PRIVATE NIBORA_SAMPLE_SERVICE="$<TARGET_FILE:nibora-sample-service>")
