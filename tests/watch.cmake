# The automatic fetch: its settings, schedule, notifications, the day's copies and its dialogs.
nibora_add_test(NAME test_watchsettings SOURCES test_watchsettings.cpp)
nibora_add_test(NAME test_watchschedule SOURCES test_watchschedule.cpp)
nibora_add_test(NAME test_pagehistory SOURCES test_pagehistory.cpp)
nibora_add_test(NAME test_watchnotifier SOURCES test_watchnotifier.cpp)
