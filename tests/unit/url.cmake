# URL parser: the conformance data in tests/conformance and our own cases.
tavo_test(url_conformance LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/url_conformance_test.cpp
  LIBS tavo_url nlohmann_json::nlohmann_json)
tavo_test(url_unit LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/url_test.cpp LIBS tavo_url)
