# Tavo's application assembled on the headless window shell.
if(TARGET tavo_app)
  tavo_test(app_main_window_test LABEL integration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_main_window_test.cpp
    LIBS tavo_app dep::sodium)
  if(WIN32)
    # The instance pipe is named for the user alone: tests that claim it
    # would take each other's starts.
    set_tests_properties(app_main_window_test PROPERTIES RESOURCE_LOCK tavo-instance)
  endif()
endif()
