tavo_test(window_shell_unit LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_shell_permissions_test.cpp ${CMAKE_CURRENT_LIST_DIR}/window_shell_pages_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_shell_consent_test.cpp
  LIBS tavo_window_shell shell_test_pages)
if(NOT WIN32)
  target_link_libraries(window_shell_unit PRIVATE dep::sodium)
endif()
