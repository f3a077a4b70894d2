# Its computer in memory has POSIX paths; the Windows build's own paths are
# tried for real under wine (tests/wine/setup.cmake).
if(WIN32 OR NOT TARGET tavo_setup_app)
  return()
endif()
tavo_test(setup_unit LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_test.cpp LIBS tavo_setup_app tavo_setup_payload)
target_compile_definitions(setup_unit PRIVATE SETUP_APP_DIR="${PROJECT_SOURCE_DIR}/tavo-setup/app")
