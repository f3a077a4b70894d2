tavo_test(window_shell_integration LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_shell_app_test.cpp ${CMAKE_CURRENT_LIST_DIR}/window_shell_demo_test.cpp
  LIBS tavo_window_shell shell_demo_lib)
add_dependencies(window_shell_integration shell_restart_fixture)
target_compile_definitions(window_shell_integration PRIVATE
  SHELL_RESTART_FIXTURE="${TAVO_TEST_PATH_PREFIX}$<TARGET_FILE:shell_restart_fixture>")
