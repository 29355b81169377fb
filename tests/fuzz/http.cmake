nibora_add_fuzzer(NAME fuzz_http_response SOURCES fuzz/fuzz_http_response.cpp LIBS nibora_core)
