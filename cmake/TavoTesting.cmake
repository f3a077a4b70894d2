# Test helpers. Every test carries one of the labels unit, integration, gui,
# pages or wine; scripts/test runs them by label.
if(WIN32)
  # Cross build: GoogleTest is built from the Debian source package.
  if(NOT TARGET GTest::gtest_main)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # Newer GoogleTest sources define the namespaced names themselves.
    if(NOT TARGET GTest::gtest_main)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
    if(NOT TARGET GTest::gtest)
      add_library(GTest::gtest ALIAS gtest)
    endif()
    if(NOT TARGET GTest::gmock)
      add_library(GTest::gmock ALIAS gmock)
    endif()
  endif()
else()
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    message(FATAL_ERROR "GoogleTest not found: install the Debian packages 'libgtest-dev' and 'libgmock-dev' (or run scripts/install-deps)")
  endif()
endif()
include(GoogleTest)

# Every test program's main: private user folders for each run.
add_library(tavo_test_main STATIC ${PROJECT_SOURCE_DIR}/tests/fixtures/test_main.cpp)
target_link_libraries(tavo_test_main PUBLIC GTest::gtest GTest::gmock Threads::Threads)

# Paths compiled into the tests as Windows paths when they run under wine
# (wine maps the host's root to drive Z:).
set(TAVO_TEST_PATH_PREFIX "")
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(TAVO_TEST_PATH_PREFIX "Z:")
endif()

# tavo_test(<name> LABEL <label> SOURCES ... [LIBS ...] [TIMEOUT s] [ENV k=v ...]
#           [LAUNCHER command ...])
# One executable, registered as one CTest test so that a label's run stays
# cheap to start; gtest prints every case. A LAUNCHER runs the program itself
# (then no emulator is put in front of it).
function(tavo_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV;LAUNCHER" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "tavo_test(${name}): LABEL is required")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tavo_test_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    TAVO_SOURCE_DIR="${TAVO_TEST_PATH_PREFIX}${PROJECT_SOURCE_DIR}"
    TAVO_BINARY_DIR="${TAVO_TEST_PATH_PREFIX}${PROJECT_BINARY_DIR}")
  set(label ${T_LABEL})
  if(WIN32)
    set(label wine)
  endif()
  if(T_LAUNCHER)
    add_test(NAME ${name} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${name}> --gtest_color=no)
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS ${label} TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()

# GUI tests share one X display: run them one at a time.
function(tavo_gui_test name)
  tavo_test(${name} LABEL gui ${ARGN})
  set_tests_properties(${name} PROPERTIES RESOURCE_LOCK x-display)
endfunction()
