/*
 * Passes the command line to the application's entry function and returns its result as the exit
 * status.
 */
#include "app/startup.hpp"

int main(int argc, char** argv) { return merivane::app::process_entry(argc, argv); }
