# Window layout kept between runs, the about dialog and the installed program.
nibora_add_test(NAME test_framepos SOURCES test_framepos.cpp LIBS nibora_ui)
# A round trip through a real close and start, with a window manager on a real X server.
nibora_add_test(NAME test_framepos_x11 SOURCES test_framepos_x11.cpp LIBS nibora_ui XVFB)
nibora_add_test(NAME test_framepos_x11_scaled FROM test_framepos_x11 XVFB ENV QT_SCALE_FACTOR=2)
