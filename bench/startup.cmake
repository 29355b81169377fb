# The real program built to quit after its main window's first paint.
add_executable(nibora_startup_bench ${CMAKE_SOURCE_DIR}/app/main.cpp)
target_compile_definitions(nibora_startup_bench PRIVATE NIBORA_QUIT_AFTER_FIRST_PAINT)
target_link_libraries(nibora_startup_bench PRIVATE nibora_app nibora_ui)

# The same-chrome reference links only Widgets; its twin also reads the keyring and sets up OpenSSL.
add_executable(bench_reference_window reference_window.cpp)
target_link_libraries(bench_reference_window PRIVATE Qt6::Widgets)

add_executable(bench_reference_keyring reference_window.cpp)
target_compile_definitions(bench_reference_keyring PRIVATE NIBORA_REFERENCE_KEYRING_OPENSSL)
target_link_libraries(bench_reference_keyring PRIVATE Qt6::Widgets Qt6Keychain::Qt6Keychain OpenSSL::SSL)

add_executable(bench_minimal_qt minimal_qt.cpp)
target_link_libraries(bench_minimal_qt PRIVATE Qt6::Widgets)

# The two references share their quit-after-paint filter from bench/.
foreach(reference bench_reference_window bench_reference_keyring bench_minimal_qt)
    target_include_directories(${reference} PRIVATE ${CMAKE_SOURCE_DIR})
endforeach()

# The four programs bench_startup times are no benchmarks of their own.
set_target_properties(nibora_startup_bench bench_reference_window bench_reference_keyring bench_minimal_qt
    PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/helpers)

add_executable(bench_startup bench_startup.cpp)
target_link_libraries(bench_startup PRIVATE Qt6::Core)
target_compile_definitions(bench_startup PRIVATE
    NIBORA_BENCH_EXE="$<TARGET_FILE:nibora_startup_bench>"
    REFERENCE_EXE="$<TARGET_FILE:bench_reference_window>"
    REFERENCE_KEYRING_EXE="$<TARGET_FILE:bench_reference_keyring>"
    MINIMAL_QT_EXE="$<TARGET_FILE:bench_minimal_qt>")
add_dependencies(bench_startup nibora_startup_bench bench_reference_window bench_reference_keyring bench_minimal_qt)
