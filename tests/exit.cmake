# The whole program ended by a termination signal during a fetch run, under a real X server.
nibora_add_test(NAME test_fetchexit SOURCES test_fetchexit.cpp LIBS Qt6::Gui XVFB TIMEOUT 180)
add_dependencies(test_fetchexit nibora)
target_compile_definitions(test_fetchexit PRIVATE NIBORA_EXE="$<TARGET_FILE:nibora>")
