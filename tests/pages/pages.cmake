# The embedded pages in headless Chromium (playwright-core from tests/pages,
# installed there with `npm ci`). node's runner picks up every *.test.mjs.
# Before them page_responses writes what the page server answers for each
# page, which the harness serves.
find_program(TAVO_NODE node)
if(NOT TAVO_NODE)
  message(WARNING "node not found: the pages tests are not registered")
elseif(NOT TARGET page_responses)
  message(WARNING "no page_responses fixture: the pages tests are not registered")
else()
  set(responses ${CMAKE_CURRENT_BINARY_DIR}/page_responses.json)
  add_test(NAME page_responses COMMAND page_responses ${responses})
  set_tests_properties(page_responses PROPERTIES LABELS pages FIXTURES_SETUP page_responses)
  add_test(NAME pages COMMAND ${TAVO_NODE} --test WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(pages PROPERTIES LABELS pages TIMEOUT 600 FIXTURES_REQUIRED page_responses
                                        ENVIRONMENT TAVO_PAGE_RESPONSES=${responses})
endif()
