if(NOT WIN32)
  find_program(TAVO_PYTHON3 python3 REQUIRED)
  tavo_test(updater_integration_test LABEL integration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_test.cpp
    LIBS tavo_updater tavo_os nlohmann_json::nlohmann_json)
  add_dependencies(updater_integration_test test_installer)
  target_compile_definitions(updater_integration_test PRIVATE
    PYTHON3_PROGRAM="${TAVO_PYTHON3}"
    TEST_INSTALLER_PROGRAM="$<TARGET_FILE:test_installer>")
endif()
