/*
 * Hooks uncaught exceptions first, then returns run_setup's result as exit code.
 */
#include "platform/os/uncaught.hpp"
#include "tavo-setup/app/classic.hpp"

int main(int argc, char** argv) {
  os::stop_on_uncaught_exceptions("TavoSetup");
  return tavo_setup::run_setup(argc, argv);
}
