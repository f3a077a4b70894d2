# Tavo end to end on the X display, once the program is built.
if(TAVO_WITH_GUI AND TARGET tavo)
  tavo_gui_test(tavo_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tavo_e2e_test.cpp
    LIBS nlohmann_json::nlohmann_json
    TIMEOUT 600)
  add_dependencies(tavo_e2e_test tavo tavo-test-backend)
endif()
