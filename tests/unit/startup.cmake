# Start arguments: safe mode and deep links.
if(TARGET tavo_window_shell)
  tavo_test(startup_unit_tests LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_args_test.cpp ${PROJECT_SOURCE_DIR}/tests/integration/startup_stand_ins.cpp
    LIBS tavo_lib)
endif()
