/*
 * Process entry point that forwards its arguments to zandrel::main::main and returns its result as
 * the exit status.
 */
#include "server/main/main.h"

int main(int argc, char** argv) { return zandrel::main::main(argc, argv); }
