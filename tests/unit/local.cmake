tavo_test(local_unit_tests LABEL unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mode_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/child_output_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/local_http_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workspace_args_test.cpp
  LIBS tavo_local tavo_mode tavo_os)
