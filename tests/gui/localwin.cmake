# Local Mode's windows under the GTK backend on the X display.
if(TAVO_WITH_GUI AND TARGET tavo_window_shell_gtk)
  tavo_embed_pages(LOCALWIN_GUI_PAGES
    DIR ${TAVO_PAGE_FOLDER}
    NAMESPACE localwin_gui
    PAGES overlay.html)
  set_source_files_properties(${LOCALWIN_GUI_PAGES} PROPERTIES HEADER_FILE_ONLY ON)
  tavo_gui_test(local_windows_gui_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_windows_gui_test.cpp ${CMAKE_CURRENT_LIST_DIR}/localwin_pages_table.cpp
            ${LOCALWIN_GUI_PAGES}
    LIBS tavo_local tavo_window_shell_gtk)
  target_include_directories(local_windows_gui_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
  add_dependencies(local_windows_gui_test tavo-test-backend)
endif()
