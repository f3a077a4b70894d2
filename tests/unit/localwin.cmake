tavo_test(local_windows_unit_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_requests_test.cpp
  LIBS tavo_local tavo_url nlohmann_json::nlohmann_json)
