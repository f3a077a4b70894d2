find_program(TAVO_PYTHON3 python3 REQUIRED)
set(updater_test_version 18.1.0)  # what the feed server offers
if(WIN32)
  # Under wine: the feed server runs beside it, its CA trusted in the prefix.
  set(launcher ${PROJECT_SOURCE_DIR}/tests/wine/feed_server.sh --prefix=${CMAKE_BINARY_DIR}/wine-prefix
      --trust=$<TARGET_FILE:trust_ca> --payload=$<TARGET_FILE:test_installer> --version=${updater_test_version})
  set(installer "${TAVO_TEST_PATH_PREFIX}$<TARGET_FILE:test_installer>")
else()
  set(launcher)
  set(installer "$<TARGET_FILE:test_installer>")
endif()
tavo_test(updater_integration_test LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_test.cpp
  LIBS tavo_updater tavo_os nlohmann_json::nlohmann_json
  LAUNCHER ${launcher})
add_dependencies(updater_integration_test test_installer private_file_writer)
if(WIN32)
  add_dependencies(updater_integration_test trust_ca)
  target_link_libraries(updater_integration_test PRIVATE advapi32 psapi)
endif()
target_compile_definitions(updater_integration_test PRIVATE
  PYTHON3_PROGRAM="${TAVO_PYTHON3}"
  TEST_VERSION="${updater_test_version}"
  TEST_INSTALLER_PROGRAM="${installer}"
  PRIVATE_FILE_WRITER="${TAVO_TEST_PATH_PREFIX}$<TARGET_FILE:private_file_writer>")
if(WIN32)
  # A program that is not the installer, to stand in for an impostor.
  add_dependencies(updater_integration_test setup_win_installer)
  target_compile_definitions(updater_integration_test PRIVATE
    IMPOSTOR_PROGRAM="${TAVO_TEST_PATH_PREFIX}$<TARGET_FILE:setup_win_installer>")
endif()
