# The main window's reading and writing of the settings and the password.
nibora_add_test(NAME test_mainsettings SOURCES test_mainsettings.cpp LIBS nibora_uitestsupport)
nibora_add_test(NAME test_mainsettings_keyringfaults FROM test_mainsettings ENV NIBORA_PRIVATE_KEYRING=1
    ARGS storeFaultTold frozenStoreHoldsNoClose)
