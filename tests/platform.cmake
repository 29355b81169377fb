# The window system the program asks Qt for on a Wayland desktop.
nibora_add_test(NAME test_qpaplatform SOURCES test_qpaplatform.cpp LIBS nibora_app)

# In a Wayland session with Xwayland (skipped without weston and Xwayland): the program chooses
# Xwayland, and the window's size and maximised state survive a close and a start natively and
# on Xwayland.
add_executable(test_wayland_layout test_wayland_layout.cpp)
target_link_libraries(test_wayland_layout PRIVATE nibora_testsupport nibora_ui Qt6::Test)
add_test(NAME test_wayland COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/support/wayland-test
    $<TARGET_FILE:nibora> $<TARGET_FILE:test_wayland_layout> ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}/platforms)
set_tests_properties(test_wayland PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
