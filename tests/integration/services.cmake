# The window shell's desktop services against real sockets, processes and
# files; the Windows side has its own in tests/wine.
if(WIN32)
  return()
endif()
if(TARGET tavo_shell_services)
  tavo_test(services_test LABEL integration
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/services_single_instance_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/services_window_state_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/services_autostart_test.cpp
    LIBS tavo_shell_services)
endif()

if(TARGET services_app)
  tavo_test(services_app_test LABEL integration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/services_app_test.cpp
    LIBS tavo_os)
  target_compile_definitions(services_app_test PRIVATE SERVICES_APP_PATH="$<TARGET_FILE:services_app>")
  add_dependencies(services_app_test services_app)
endif()
