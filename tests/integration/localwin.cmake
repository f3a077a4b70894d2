if(TARGET tavo_window_shell)
  tavo_test(local_windows_integration_tests LABEL integration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_windows_test.cpp
    LIBS tavo_local tavo_window_shell nlohmann_json::nlohmann_json)
  add_dependencies(local_windows_integration_tests tavo-test-backend)
endif()
