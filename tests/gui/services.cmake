# The GTK backend's side of the window-state service.
if(TAVO_WITH_GUI AND TARGET tavo_window_shell_gtk)
  tavo_gui_test(services_gtk_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/services_gtk_test.cpp
    LIBS tavo_window_shell_gtk)
endif()
