# The main window's tool bars: offscreen, and on a real X server under openbox, where the floating
# tool window gets the window manager's title bar and close button.
nibora_add_test(NAME test_toolbarhost SOURCES test_toolbarhost.cpp LIBS nibora_uitestsupport)
nibora_add_test(NAME test_toolbarhost_x11 FROM test_toolbarhost XVFB)
# Hints, tool tips, status panels, speed buttons and keys of the main window.
nibora_add_test(NAME test_mainchrome SOURCES test_mainchrome.cpp LIBS nibora_uitestsupport)
nibora_add_test(NAME test_mainchrome_x11 FROM test_mainchrome XVFB)
