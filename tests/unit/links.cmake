# Tavo's pure shell logic: navigation policy, page-load hook, title-bar
# actions, deep links and their routes.
tavo_test(links_policy_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/links_policy_test.cpp
  LIBS tavo_lib)
tavo_test(deep_link_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/deep_link_test.cpp
  LIBS tavo_lib)
# The configure step's domain checks, run with this machine's CMake.
if(NOT CMAKE_CROSSCOMPILING)
  tavo_test(trusted_domains_test LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/trusted_domains_test.cpp)
  target_compile_definitions(trusted_domains_test PRIVATE TAVO_CMAKE="${CMAKE_COMMAND}")
endif()
