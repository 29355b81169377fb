nibora_add_fuzzer(NAME fuzz_settings SOURCES fuzz/fuzz_settings.cpp LIBS nibora_core)
