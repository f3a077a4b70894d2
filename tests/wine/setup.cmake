# TavoSetup's Windows paths under wine: the probe against wine's reg.exe, the
# classic path of a test build whose carried installer records its run, the
# real packaged installer installed, found and removed, and the wizard's
# commands on the Win32 services, called directly and by its page through
# the headless window shell.
if(NOT TARGET tavo_setup_app OR NOT TARGET setup_win_installer)
  return()
endif()

set(SETUP_WINE_GEN ${CMAKE_CURRENT_BINARY_DIR}/setup-wine)
file(MAKE_DIRECTORY ${SETUP_WINE_GEN})
add_custom_command(
  OUTPUT ${SETUP_WINE_GEN}/test_payload.cpp
  COMMAND Python3::Interpreter ${TAVO_EMBED} --namespace tavo_setup
          --out ${SETUP_WINE_GEN}/test_payload.cpp --payload $<TARGET_FILE:setup_win_installer>
  DEPENDS setup_win_installer ${TAVO_EMBED}
  COMMENT "Embedding the test installer"
  VERBATIM)
add_library(setup_test_payload STATIC ${SETUP_WINE_GEN}/test_payload.cpp)

set(SETUP_APP_DIR ${PROJECT_SOURCE_DIR}/tavo-setup/app)
add_executable(TavoSetupTest WIN32 ${SETUP_APP_DIR}/main.cpp ${SETUP_APP_DIR}/run_setup_without_wizard.cpp)
target_link_libraries(TavoSetupTest PRIVATE tavo_setup_core setup_test_payload)

# One program: its tests change the same registry keys and folders.
tavo_test(setup_wine_test LABEL wine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_wine_test.cpp ${CMAKE_CURRENT_LIST_DIR}/setup_shell_wine_test.cpp
  LIBS tavo_setup_app tavo_setup_payload)
target_compile_definitions(setup_wine_test PRIVATE
  SETUP_TEST_EXE="${TAVO_TEST_PATH_PREFIX}$<TARGET_FILE:TavoSetupTest>"
  SETUP_WIN_INSTALLER="${TAVO_TEST_PATH_PREFIX}$<TARGET_FILE:setup_win_installer>"
  IMPOSTOR_PROGRAM="${TAVO_TEST_PATH_PREFIX}$<TARGET_FILE:test_installer>"
  ELEVATED_START="${TAVO_TEST_PATH_PREFIX}$<TARGET_FILE:elevated_start>")
add_dependencies(setup_wine_test TavoSetupTest setup_win_installer test_installer elevated_start)
# It starts reg.exe, installers and message boxes by the dozen: beside the
# other wine tests on one busy wine server, wine's process start fails now
# and then with an internal error, so it runs on its own.
set_tests_properties(setup_wine_test PROPERTIES RUN_SERIAL TRUE)
