# Tavo's start-up, page commands, deep links, tray, second start and exit on
# the headless window shell.
if(TARGET tavo_app)
  tavo_test(startup_integration_tests LABEL integration
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/startup_fixture.cpp
      ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/startup_commands_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/startup_links_tray_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/startup_wait_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/startup_integrity_test.cpp
    LIBS tavo_app)
  add_dependencies(startup_integration_tests tavo-test-backend)
  if(WIN32)
    # The instance pipe is named for the user alone: tests that claim it
    # would take each other's starts.
    set_tests_properties(startup_integration_tests PROPERTIES RESOURCE_LOCK tavo-instance)
  endif()
endif()
