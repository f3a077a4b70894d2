# Tavo's application assembled on the headless window shell.
if(TARGET tavo_app)
  tavo_test(app_main_window_test LABEL integration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_main_window_test.cpp
    LIBS tavo_app dep::sodium)
endif()
