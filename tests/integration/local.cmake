tavo_test(local_integration_tests LABEL integration
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/local_backend_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/local_http_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mode_file_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workspace_connection_test.cpp
  LIBS tavo_local tavo_mode tavo_os nlohmann_json::nlohmann_json)
add_dependencies(local_integration_tests tavo-test-backend local_crash_child local_mode_host)
target_compile_definitions(local_integration_tests PRIVATE
  LOCAL_CRASH_CHILD="${TAVO_TEST_PATH_PREFIX}$<TARGET_FILE:local_crash_child>"
  LOCAL_MODE_HOST="${TAVO_TEST_PATH_PREFIX}$<TARGET_FILE:local_mode_host>")
