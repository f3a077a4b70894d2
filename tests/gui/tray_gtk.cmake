# The GTK backend's tray read and clicked over the StatusNotifier protocols,
# through the test host on a private bus of its own.
if(TAVO_WITH_GUI AND TARGET tavo_window_shell_gtk AND TARGET tray_host)
  tavo_gui_test(tray_gtk_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tray_gtk_test.cpp
    LIBS tavo_window_shell_gtk tray_host
    TIMEOUT 120
    ENV NO_AT_BRIDGE=1)
endif()
