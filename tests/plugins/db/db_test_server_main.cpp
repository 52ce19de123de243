#include "db_test_server.hpp"

// CTest's fixture "db_server": one database server for every database test of the run.
int main(int argc, char** argv) { return merivane::db::test::run_server_fixture(argc, argv); }
