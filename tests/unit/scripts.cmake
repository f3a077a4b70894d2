# The project's own commands, in small projects of their own.
find_program(TAVO_BASH bash REQUIRED)
add_test(NAME build_script_test COMMAND ${TAVO_BASH} ${CMAKE_CURRENT_LIST_DIR}/build_script_test.sh)
set_tests_properties(build_script_test PROPERTIES LABELS unit TIMEOUT 120)
add_test(NAME summary_test COMMAND ${TAVO_BASH} ${CMAKE_CURRENT_LIST_DIR}/summary_test.sh ${Python3_EXECUTABLE})
set_tests_properties(summary_test PROPERTIES LABELS unit TIMEOUT 60)
