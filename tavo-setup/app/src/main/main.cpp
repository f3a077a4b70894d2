#include "tavo-setup/app/src/main/setup.hpp"

int main(int argc, char** argv) { return tavo_setup::run_setup(argc, argv); }
