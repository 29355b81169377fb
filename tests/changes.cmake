# The previous copy of each page, what changed since it, and find in the page.
nibora_add_test(NAME test_prevcopy SOURCES test_prevcopy.cpp)
nibora_add_test(NAME test_linediff SOURCES test_linediff.cpp)
nibora_add_test(NAME test_findinlines SOURCES test_findinlines.cpp)
nibora_add_test(NAME test_highlightsetting SOURCES test_highlightsetting.cpp)
nibora_add_test(NAME test_changemarks SOURCES test_changemarks.cpp LIBS nibora_ui)
nibora_add_test(NAME test_changesinwindow SOURCES test_changesinwindow.cpp LIBS nibora_uitestsupport)
# The find keys and the marks on a real X server, where key events go through the platform.
nibora_add_test(NAME test_changesinwindow_x11 FROM test_changesinwindow XVFB)
