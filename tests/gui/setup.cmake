# TavoSetup's wizard in the real GTK/WebKit window: a build of the program that
# carries the test installer, driven with xdotool from welcome to launch.
if(NOT TARGET tavo-setup OR NOT TARGET setup_test_installer)
  return()
endif()
set(SETUP_GUI_GEN ${CMAKE_CURRENT_BINARY_DIR}/setup-gui)
file(MAKE_DIRECTORY ${SETUP_GUI_GEN})
add_custom_command(
  OUTPUT ${SETUP_GUI_GEN}/gui_payload.cpp
  COMMAND Python3::Interpreter ${TAVO_EMBED} --namespace tavo_setup
          --out ${SETUP_GUI_GEN}/gui_payload.cpp --any-payload --payload $<TARGET_FILE:setup_test_installer>
  DEPENDS setup_test_installer ${TAVO_EMBED}
  COMMENT "Embedding the test installer for the wizard's GUI test"
  VERBATIM)
add_library(setup_gui_payload STATIC ${SETUP_GUI_GEN}/gui_payload.cpp)
set(SETUP_APP_DIR ${PROJECT_SOURCE_DIR}/tavo-setup/app)
add_executable(tavo-setup-gui-test ${SETUP_APP_DIR}/main.cpp ${SETUP_APP_DIR}/run_setup.cpp
               ${SETUP_APP_DIR}/backend_gtk.cpp)
target_link_libraries(tavo-setup-gui-test PRIVATE tavo_setup_app setup_gui_payload tavo_window_shell_gtk)

tavo_gui_test(setup_wizard_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_wizard_gui_test.cpp
  LIBS tavo_os nlohmann_json::nlohmann_json
  TIMEOUT 120)
target_compile_definitions(setup_wizard_gui_test PRIVATE
  SETUP_GUI_EXE="$<TARGET_FILE:tavo-setup-gui-test>")
add_dependencies(setup_wizard_gui_test tavo-setup-gui-test)
