# Tavo's static configuration, permission sets and embedded pages; the main
# window's layout and the admission of page calls on the window shell.
if(TARGET tavo_context)
  tavo_test(app_context_test LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_context_test.cpp
    LIBS tavo_context tavo_updater)
  tavo_test(page_store_test LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/page_store_test.cpp
    LIBS tavo_context tavo_lib dep::brotlidec dep::sodium)
endif()
# The page generator itself: packing and the page limits.
if(NOT WIN32)
  add_test(NAME embed_test COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/embed_test.py ${TAVO_EMBED})
  set_tests_properties(embed_test PROPERTIES LABELS unit)
endif()
if(NOT WIN32)
  tavo_test(os_thread_test LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/os_thread_test.cpp
    LIBS tavo_os)
endif()
if(TARGET tavo_context AND TARGET tavo_window_shell)
  tavo_test(app_admission_test LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_admission_test.cpp
    LIBS tavo_context tavo_window_shell)
endif()
if(TARGET tavo_app)
  tavo_test(app_layout_test LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_layout_test.cpp
    LIBS tavo_app)
endif()
