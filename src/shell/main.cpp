/*
 * Starts the program by handing the command line to run().
 */
#include "shell/run.h"

int main(int argc, char** argv) { qv::shell::run(argc, argv); }
