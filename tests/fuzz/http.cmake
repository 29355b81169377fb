# clang 14 cannot emit UBSan's function checks for coroutine frames ("difference across sections").
if(NIBORA_FUZZ)
    target_compile_options(nibora_http PRIVATE -fno-sanitize=function)
endif()
nibora_add_fuzzer(NAME fuzz_http_response SOURCES fuzz/fuzz_http_response.cpp LIBS nibora_core)
