#include "tavo-setup/app/src/main/classic.hpp"

int main(int argc, char** argv) { return tavo_setup::run_setup(argc, argv); }
