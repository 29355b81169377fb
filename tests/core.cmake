nibora_add_test(NAME test_pagetable SOURCES test_pagetable.cpp)
nibora_add_test(NAME test_legacypassword SOURCES test_legacypassword.cpp)
nibora_add_test(NAME test_settings SOURCES test_settings.cpp LIBS Qt6Keychain::Qt6Keychain)
add_test(NAME test_settings_nokeyring COMMAND test_settings)
set_tests_properties(test_settings_nokeyring PROPERTIES ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;NIBORA_EXPECT_KEYRING=0;DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/nibora-no-bus" TIMEOUT 120)
nibora_add_test(NAME test_fetchrun SOURCES test_fetchrun.cpp)
nibora_add_test(NAME test_fetchsample SOURCES test_fetchsample.cpp TIMEOUT 60)
