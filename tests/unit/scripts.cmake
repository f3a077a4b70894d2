# The project's own commands, in small projects of their own.
find_program(TAVO_BASH bash REQUIRED)
add_test(NAME build_script_test COMMAND ${TAVO_BASH} ${CMAKE_CURRENT_LIST_DIR}/build_script_test.sh)
set_tests_properties(build_script_test PROPERTIES LABELS unit TIMEOUT 120)
