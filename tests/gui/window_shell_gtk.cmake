# The window shell's GTK backend on the X display.
if(TAVO_WITH_GUI AND TARGET tavo_window_shell_gtk)
  tavo_gui_test(window_shell_gtk_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_shell_gtk_test.cpp
    LIBS tavo_window_shell_gtk)
endif()
