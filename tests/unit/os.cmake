# The OS layer's pure parts and its folder rules.
tavo_test(os_unit_test LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/os_basics_test.cpp LIBS tavo_os)
if(NOT WIN32)
  tavo_test(os_folders_posix_test LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/os_folders_posix_test.cpp LIBS tavo_os)
endif()
if(WIN32)
  tavo_test(os_win32_test LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/os_win32_test.cpp LIBS tavo_os)
endif()
