nibora_add_fuzzer(NAME fuzz_pageview SOURCES fuzz/fuzz_pageview.cpp LIBS nibora_core)
