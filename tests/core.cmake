nibora_add_test(NAME test_pagetable SOURCES test_pagetable.cpp)
nibora_add_test(NAME test_legacypassword SOURCES test_legacypassword.cpp)
# The one Shift-JIS codec: what the screen, the printout and the dialogs read bytes as.
nibora_add_test(NAME test_sjiscodec SOURCES test_sjiscodec.cpp)
nibora_add_test(NAME test_settings SOURCES test_settings.cpp LIBS Qt6Keychain::Qt6Keychain)
nibora_add_test(NAME test_settings_nokeyring FROM test_settings NO_KEYRING ENV NIBORA_EXPECT_KEYRING=0)
# A Secret Service of the test's own, stopped, frozen and locked on the way.
nibora_add_test(NAME test_settings_keyringfaults FROM test_settings ENV NIBORA_PRIVATE_KEYRING=1
    ARGS keyringDown silentStore lockedStore)
nibora_add_test(NAME test_settingsplace SOURCES test_settingsplace.cpp)
nibora_add_test(NAME test_fetchrun SOURCES test_fetchrun.cpp)
nibora_add_test(NAME test_fetchsample SOURCES test_fetchsample.cpp TIMEOUT 60)
nibora_add_test(NAME test_coredumps SOURCES test_coredumps.cpp)
