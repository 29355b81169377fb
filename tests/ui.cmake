nibora_add_test(NAME test_mainwindow SOURCES test_mainwindow.cpp LIBS nibora_uitestsupport)
# The same window on a real X server, where the platform's own window handling runs.
nibora_add_test(NAME test_mainwindow_x11 FROM test_mainwindow XVFB)
