# Printing: layout, printer wrapper, PDF jobs read back with pdftotext, a private CUPS queue.
nibora_add_test(NAME test_print SOURCES test_print.cpp LIBS nibora_ui nibora_print TIMEOUT 120)
