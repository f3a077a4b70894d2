if(NOT WIN32)
  find_program(TAVO_MINISIGN minisign REQUIRED)
  tavo_test(updater_unit_test LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_minisign_test.cpp ${CMAKE_CURRENT_LIST_DIR}/updater_feed_test.cpp
    LIBS tavo_updater)
  target_compile_definitions(updater_unit_test PRIVATE MINISIGN_PROGRAM="${TAVO_MINISIGN}")
endif()
