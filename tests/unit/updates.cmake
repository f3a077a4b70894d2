tavo_test(updates_unit_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/updates_prefs_test.cpp ${CMAKE_CURRENT_LIST_DIR}/updates_feed_cookie_test.cpp
  LIBS tavo_updates)
if(TARGET tavo_updater AND TARGET tavo_window_shell)
  tavo_test(updates_flow_unit_test LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/updates_flow_test.cpp
    LIBS tavo_updates)
endif()
