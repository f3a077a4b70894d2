# POSIX only (it waits for its children with waitpid).
if(WIN32)
  return()
endif()
if(TARGET tavo_updater AND TARGET tavo_window_shell AND TARGET updates_install_child)
  find_program(TAVO_PYTHON3 python3 REQUIRED)
  tavo_test(updates_integration_test LABEL integration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/updates_test.cpp
    LIBS tavo_updates tavo_window_shell tavo_local nlohmann_json::nlohmann_json)
  add_dependencies(updates_integration_test test_installer tavo-test-backend updates_install_child)
  target_compile_definitions(updates_integration_test PRIVATE
    PYTHON3_PROGRAM="${TAVO_PYTHON3}"
    TEST_INSTALLER_PROGRAM="$<TARGET_FILE:test_installer>"
    TEST_BACKEND_PROGRAM="$<TARGET_FILE:tavo-test-backend>"
    UPDATES_INSTALL_CHILD="$<TARGET_FILE:updates_install_child>")
endif()
