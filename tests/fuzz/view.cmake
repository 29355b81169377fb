nibora_add_fuzzer(NAME fuzz_cachedpage SOURCES fuzz/fuzz_cachedpage.cpp LIBS nibora_core)
