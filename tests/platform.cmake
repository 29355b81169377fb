# The window system the program asks Qt for on a Wayland desktop.
nibora_add_test(NAME test_qpaplatform SOURCES test_qpaplatform.cpp LIBS nibora_app)
# The program in a Wayland session with Xwayland (skipped without weston and Xwayland).
add_test(NAME test_wayland COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/support/wayland-test $<TARGET_FILE:nibora>)
set_tests_properties(test_wayland PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
