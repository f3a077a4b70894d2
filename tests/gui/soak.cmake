# The real tavo in Local Mode over time: a backend that never gets ready, and
# hundreds of preview windows opened and closed.
if(TARGET tavo)
  tavo_gui_test(local_mode_soak_gui_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_mode_soak_gui_test.cpp
    LIBS tavo_os tavo_shell_services dep::x11 nlohmann_json::nlohmann_json
    TIMEOUT 600)
  add_dependencies(local_mode_soak_gui_test tavo tavo-test-backend)
endif()
