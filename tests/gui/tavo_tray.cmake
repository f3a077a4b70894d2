# The real tavo's tray read and clicked over the test StatusNotifier host.
if(TAVO_WITH_GUI AND TARGET tavo AND TARGET tray_host)
  tavo_gui_test(tavo_tray_gui_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tavo_tray_gui_test.cpp
    LIBS tavo_os tray_host
    TIMEOUT 120
    ENV NO_AT_BRIDGE=1)
  add_dependencies(tavo_tray_gui_test tavo)
endif()
