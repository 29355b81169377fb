# A file that includes a header of a layer above its own (a control including "ui/Main.h") fails here.
add_test(NAME layers COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake)
# The check itself, on a tree with one such include planted, in either form.
foreach(form IN ITEMS quote angle)
    add_test(NAME layers_planted_${form} COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_SOURCE_DIR}/data/layers/${form}
        -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake)
    set_tests_properties(layers_planted_${form} PROPERTIES
        PASS_REGULAR_EXPRESSION "ui/controls/Planted.h includes \"ui/Main.h\", which its layer may not")
endforeach()
