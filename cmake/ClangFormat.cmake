find_program(CLANG_FORMAT_EXE NAMES clang-format clang-format-14)
if(CLANG_FORMAT_EXE)
    file(GLOB_RECURSE NIBORA_FORMAT_SOURCES CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/app/*.cpp ${PROJECT_SOURCE_DIR}/app/*.h
        ${PROJECT_SOURCE_DIR}/core/*.cpp ${PROJECT_SOURCE_DIR}/core/*.h
        ${PROJECT_SOURCE_DIR}/ui/*.cpp ${PROJECT_SOURCE_DIR}/ui/*.h
        ${PROJECT_SOURCE_DIR}/print/*.cpp ${PROJECT_SOURCE_DIR}/print/*.h
        ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.h
        ${PROJECT_SOURCE_DIR}/bench/*.cpp ${PROJECT_SOURCE_DIR}/bench/*.h
        ${PROJECT_SOURCE_DIR}/tools/*.cpp ${PROJECT_SOURCE_DIR}/tools/*.h
        ${PROJECT_SOURCE_DIR}/app/*.cpp.in ${PROJECT_SOURCE_DIR}/core/*.h.in ${PROJECT_SOURCE_DIR}/core/*.cpp.in)
    # Configure-time templates are C++ too; clang-format tells their language by the name's end.
    list(FILTER NIBORA_FORMAT_SOURCES EXCLUDE REGEX "/tests/data/")
    add_custom_target(format COMMAND ${CLANG_FORMAT_EXE} -i ${NIBORA_FORMAT_SOURCES}
        COMMENT "clang-format")
    # Drift from .clang-format fails the check target, and so scripts/test.
    add_custom_target(format-check COMMAND ${CLANG_FORMAT_EXE} --dry-run --Werror ${NIBORA_FORMAT_SOURCES}
        COMMENT "clang-format check")
    if(TARGET check)
        add_dependencies(check format-check)
    endif()
endif()
