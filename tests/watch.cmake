# The automatic fetch: its settings, schedule, notifications, the day's copies and its dialogs.
nibora_add_test(NAME test_watchsettings SOURCES test_watchsettings.cpp)
nibora_add_test(NAME test_watchschedule SOURCES test_watchschedule.cpp)
nibora_add_test(NAME test_pagehistory SOURCES test_pagehistory.cpp)
nibora_add_test(NAME test_watchnotifier SOURCES test_watchnotifier.cpp)
# The "自動取得" dialog and its command, through the main window.
nibora_add_test(NAME test_watchdialog SOURCES test_watchdialog.cpp LIBS nibora_uitestsupport TIMEOUT 60)
# Real focus and keys on an X server.
nibora_add_test(NAME test_watchdialog_x11 FROM test_watchdialog XVFB TIMEOUT 60)
# The list of the day's copies of a page.
nibora_add_test(NAME test_historydialog SOURCES test_historydialog.cpp LIBS nibora_ui)
nibora_add_test(NAME test_historydialog_x11 FROM test_historydialog XVFB TIMEOUT 60)
# No session bus at all.
nibora_add_test(NAME test_watchnotifier_nobus FROM test_watchnotifier NO_KEYRING ENV NIBORA_NO_BUS=1)
# The automatic fetch in the main window: runs started by the schedule, notices, the day's copies.
nibora_add_test(NAME test_watchinwindow SOURCES test_watchinwindow.cpp LIBS nibora_uitestsupport NO_KEYRING TIMEOUT 120)
# The same on a real X server under a window manager, where raising and activating the window are real.
nibora_add_test(NAME test_watchinwindow_x11 FROM test_watchinwindow XVFB NO_KEYRING TIMEOUT 120)
# Black box: the real program against the sample service under libfaketime's speed-up.
nibora_add_test(NAME test_watchblackbox SOURCES test_watchblackbox.cpp NO_KEYRING TIMEOUT 180)
add_dependencies(test_watchblackbox nibora nibora-sample-service)
target_compile_definitions(test_watchblackbox PRIVATE NIBORA_EXE="$<TARGET_FILE:nibora>")
