# Window layout kept between runs, the about dialog and the installed program.
nibora_add_test(NAME test_framepos SOURCES test_framepos.cpp LIBS nibora_ui)
