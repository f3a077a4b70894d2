find_program(TAVO_PYTHON3 python3 REQUIRED)
if(WIN32)
  # Under wine the signatures are made beside it, by the minisign program.
  set(launcher ${PROJECT_SOURCE_DIR}/tests/wine/minisign_cases.sh --prefix=${CMAKE_BINARY_DIR}/wine-prefix)
else()
  find_program(TAVO_MINISIGN minisign REQUIRED)
  set(launcher)
endif()
tavo_test(updater_unit_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_minisign_test.cpp ${CMAKE_CURRENT_LIST_DIR}/updater_feed_test.cpp
  LIBS tavo_updater
  LAUNCHER ${launcher})
target_compile_definitions(updater_unit_test PRIVATE PYTHON3_PROGRAM="${TAVO_PYTHON3}")
