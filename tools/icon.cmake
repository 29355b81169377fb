# Renders the program's icon for installation (no display needed).
add_executable(nibora-icon ${CMAKE_CURRENT_SOURCE_DIR}/Icon.cpp ${PROJECT_SOURCE_DIR}/ui/controls/AppIcon.cpp)
target_include_directories(nibora-icon PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(nibora-icon PRIVATE Qt6::Gui)
