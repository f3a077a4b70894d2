# The GUI layer's smoke test: a real window on the X display.
if(TAVO_WITH_GUI)
  tavo_gui_test(gui_smoke_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/smoke_test.cpp LIBS dep::gtk)
endif()
