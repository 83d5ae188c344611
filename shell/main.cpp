/*
 * Passes the arguments to program_main and returns its exit code.
 */
#include "shell/entry.h"

int main(int argc, char** argv) { return kvr::program_main(argc, argv); }
