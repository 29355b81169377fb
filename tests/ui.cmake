nibora_add_test(NAME test_mainwindow SOURCES test_mainwindow.cpp LIBS nibora_ui)
