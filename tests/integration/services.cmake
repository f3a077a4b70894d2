# The window shell's desktop services against real sockets, processes and files.
if(NOT TARGET tavo_shell_services)
  add_subdirectory(${PROJECT_SOURCE_DIR}/platform/window-shell/services ${PROJECT_BINARY_DIR}/platform/window-shell/services)
endif()

tavo_test(services_test LABEL integration
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/services_single_instance_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/services_window_state_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/services_autostart_test.cpp
  LIBS tavo_shell_services)
