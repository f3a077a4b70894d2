# On the stand-in computer, which only the Linux build has.
if(WIN32 OR NOT TARGET tavo_setup_app)
  return()
endif()
tavo_test(setup_integration LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_test.cpp
  LIBS tavo_setup_app)
add_dependencies(setup_integration setup_test_installer)
