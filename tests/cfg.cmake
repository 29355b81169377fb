# The settings dialog driven through the main window; the sample service for the run cases.
nibora_add_test(NAME test_cfgdialog SOURCES test_cfgdialog.cpp LIBS nibora_uitestsupport TIMEOUT 60)
# Real focus and keys on an X server.
nibora_add_test(NAME test_cfgdialog_x11 FROM test_cfgdialog XVFB TIMEOUT 60)
