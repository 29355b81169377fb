# Printing: layout, printer wrapper, PDF jobs read back with pdftotext, a private CUPS queue.
nibora_add_test(NAME test_print SOURCES test_print.cpp LIBS nibora_ui nibora_print TIMEOUT 120)
# What the view shows and what it prints: the same characters, and ink that reads under any palette.
nibora_add_test(NAME test_shownandprinted SOURCES test_shownandprinted.cpp LIBS nibora_uitestsupport)
