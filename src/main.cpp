// Tavo's process entry.
#include "src/lib/run.hpp"

int main(int argc, char** argv) { return tavo::start_program(argc, argv); }
