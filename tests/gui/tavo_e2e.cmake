# Tavo end to end on the X display, once the program has its start-up,
# commands and tray (src/lib/commands.cpp, src/lib/tray.cpp).
if(TAVO_WITH_GUI AND TARGET tavo AND EXISTS ${PROJECT_SOURCE_DIR}/src/lib/commands.cpp
   AND EXISTS ${PROJECT_SOURCE_DIR}/src/lib/tray.cpp AND TARGET tray_host)
  tavo_gui_test(tavo_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tavo_e2e_test.cpp
    LIBS nlohmann_json::nlohmann_json tray_host
    TIMEOUT 600)
  add_dependencies(tavo_e2e_test tavo tavo-test-backend)
  target_compile_definitions(tavo_e2e_test PRIVATE TAVO_SERVICE_HOST="${TAVO_SERVICE_HOST}")
endif()
