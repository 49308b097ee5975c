/*
 * Hands the command line to run and returns its status.
 */
#include "lib/startup.h"

int main(int argc, char** argv) { return vellora::run(argc, argv); }
