# What the web engine would do for a page by itself, on the GTK backend's real
# window; drops come from a second X client, the drag source.
if(TAVO_WITH_GUI AND TARGET tavo_window_shell_gtk)
  add_executable(drag-source ${CMAKE_CURRENT_LIST_DIR}/drag_source.cpp)
  target_link_libraries(drag-source PRIVATE dep::gtk)
  set_target_properties(drag-source PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/gui)
  tavo_gui_test(webview_doors_gtk_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/webview_doors_gtk_test.cpp
    LIBS tavo_window_shell_gtk dep::webkit)
  add_dependencies(webview_doors_gtk_test drag-source)
endif()
