if(NOT TARGET tavo_setup_app)
  return()
endif()
tavo_test(setup_unit LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_test.cpp LIBS tavo_setup_app tavo_setup_payload)
