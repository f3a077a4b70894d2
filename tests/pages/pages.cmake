# The embedded pages in headless Chromium (playwright-core from tests/pages,
# installed there with `npm ci`). node's runner picks up every *.test.mjs.
find_program(TAVO_NODE node)
if(TAVO_NODE)
  add_test(NAME pages COMMAND ${TAVO_NODE} --test WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(pages PROPERTIES LABELS pages TIMEOUT 600)
else()
  message(WARNING "node not found: the pages tests are not registered")
endif()
