# The real tavo's tray where no StatusNotifier watcher runs: an X tray icon
# in the test X tray.
if(TAVO_WITH_GUI AND TARGET tavo AND TARGET tray_host AND TARGET xembed_tray)
  tavo_gui_test(tray_xembed_gui_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tray_xembed_gui_test.cpp
    LIBS tavo_os tray_host
    TIMEOUT 120
    ENV NO_AT_BRIDGE=1)
  add_dependencies(tray_xembed_gui_test tavo xembed_tray)
  target_compile_definitions(tray_xembed_gui_test PRIVATE TAVO_XEMBED_TRAY="$<TARGET_FILE:xembed_tray>")
endif()
