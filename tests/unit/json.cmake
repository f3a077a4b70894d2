# The strict reader of outside JSON.
tavo_test(strict_json_test LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/strict_json_test.cpp LIBS tavo_json)
