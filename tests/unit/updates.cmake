tavo_test(updates_unit_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/updates_prefs_test.cpp ${CMAKE_CURRENT_LIST_DIR}/updates_feed_cookie_test.cpp
  LIBS tavo_updates)
