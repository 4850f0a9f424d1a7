/*
 * Passes the command line to run, which ends the process.
 */
#include "run.hpp"

int main(int argc, char **argv) { tarvik::run(argc, argv); }
