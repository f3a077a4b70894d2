# The real tavo in Local Mode with the test backend, and a second start's link.
if(TARGET tavo)
  tavo_gui_test(startup_gui_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_gui_test.cpp
    LIBS tavo_os dep::gtk nlohmann_json::nlohmann_json)
  add_dependencies(startup_gui_test tavo tavo-test-backend)
endif()
