# The window shell's desktop services on the real Win32 services.
if(NOT TARGET services_app)
  return()
endif()
tavo_test(services_wine_test LABEL wine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/services_wine_test.cpp
  LIBS tavo_window_shell advapi32 shell32)
target_compile_definitions(services_wine_test PRIVATE
  SERVICES_APP_PATH="${TAVO_TEST_PATH_PREFIX}$<TARGET_FILE:services_app>"
  URL_RECORDER_PATH="${TAVO_TEST_PATH_PREFIX}$<TARGET_FILE:url_recorder>")
add_dependencies(services_wine_test services_app url_recorder)
