# Window layout kept between runs, the about dialog and the installed program.
nibora_add_test(NAME test_framepos SOURCES test_framepos.cpp LIBS nibora_ui)
# A round trip through a real close and start, with a window manager on a real X server.
nibora_add_test(NAME test_framepos_x11 SOURCES test_framepos_x11.cpp LIBS nibora_ui XVFB)
nibora_add_test(NAME test_framepos_x11_scaled FROM test_framepos_x11 XVFB ENV QT_SCALE_FACTOR=2)
nibora_add_test(NAME test_about SOURCES test_about.cpp LIBS nibora_ui)
add_dependencies(test_about nibora)
target_compile_definitions(test_about PRIVATE NIBORA_EXECUTABLE="$<TARGET_FILE:nibora>")

# Installs into a temporary prefix, checks the desktop entry and icons, and runs the installed copy.
nibora_add_test(NAME test_install SOURCES test_install.cpp LIBS Qt6::Gui XVFB TIMEOUT 180)
add_dependencies(test_install nibora nibora_icons)
target_compile_definitions(test_install PRIVATE NIBORA_CMAKE="${CMAKE_COMMAND}" NIBORA_BUILD_DIR="${CMAKE_BINARY_DIR}")
# The placement arithmetic again with the undefined-behaviour sanitizer, aborting at the first
# finding, so an entry beyond the 32-bit range shows any overflow as a failure.
nibora_add_test(NAME test_framepos_ubsan
    SOURCES test_framepos.cpp ${PROJECT_SOURCE_DIR}/ui/FramePos.cpp ${PROJECT_SOURCE_DIR}/ui/FramePosValue.cpp
    LIBS nibora_ui ARGS mendedOntoTheScreen)
target_compile_options(test_framepos_ubsan PRIVATE -fsanitize=undefined -fno-sanitize-recover=undefined)
target_link_options(test_framepos_ubsan PRIVATE -fsanitize=undefined)
