// Tavo's process entry.
#include "platform/os/uncaught.hpp"
#include "src/lib/run.hpp"

int main(int argc, char** argv) {
  os::stop_on_uncaught_exceptions("Tavo");
  return tavo::start_program(argc, argv);
}
