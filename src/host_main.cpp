/*
 * Hands the command line to the host and exits with its result.
 */
#include "host/host.hpp"

int main(int argc, char** argv) { return tarvo::host::run(argc, argv); }
