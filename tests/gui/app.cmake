# The real tavo program on the X display.
if(TARGET tavo)
  tavo_gui_test(app_main_window_gui_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_main_window_test.cpp
    LIBS tavo_os)
  add_dependencies(app_main_window_gui_test tavo)
endif()
