nibora_add_test(NAME test_mainwindow SOURCES test_mainwindow.cpp LIBS nibora_uitestsupport)
# The same window on a real X server, where the platform's own window handling runs.
nibora_add_test(NAME test_mainwindow_x11 FROM test_mainwindow XVFB)
# A queued dialog answer meets the dialog it names, or the test ends loudly.
nibora_add_test(NAME test_modaldialog SOURCES test_modaldialog.cpp LIBS nibora_ui)
