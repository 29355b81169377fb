# The Debian package, built from a copy of the tree under the build folder (skipped without
# dpkg-buildpackage, debhelper, lintian and appstreamcli).
add_test(NAME test_package COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/support/package-test
    ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
# The longest test: started first, so the rest of the suite runs beside it.
set_tests_properties(test_package PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900 COST 10000)
