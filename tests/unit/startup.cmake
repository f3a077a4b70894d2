# Start arguments: safe mode and deep links.
if(TARGET tavo_app)
  tavo_test(startup_unit_tests LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_args_test.cpp
    LIBS tavo_app)
endif()
