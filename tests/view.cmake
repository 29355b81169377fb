# Page view core and the text view control.
nibora_add_test(NAME test_pageview SOURCES test_pageview.cpp LIBS nibora_core)
nibora_add_test(NAME test_memoorvex SOURCES test_memoorvex.cpp LIBS nibora_ui)
