# Page view core and the text view control.
nibora_add_test(NAME test_cachedpage SOURCES test_cachedpage.cpp LIBS nibora_core)
nibora_add_test(NAME test_pageblock SOURCES test_pageblock.cpp LIBS nibora_core)
nibora_add_test(NAME test_memoorvex SOURCES test_memoorvex.cpp LIBS nibora_ui)
nibora_add_test(NAME test_memolayout SOURCES test_memolayout.cpp LIBS nibora_ui)
# On a real X server with an accessibility bus of its own, read in-process and over AT-SPI.
nibora_add_test(NAME test_memoaccessible SOURCES test_memoaccessible.cpp LIBS nibora_ui XVFB
    ENV NIBORA_ATSPI_SCRIPT=${CMAKE_CURRENT_SOURCE_DIR}/atspi_memo.py)
