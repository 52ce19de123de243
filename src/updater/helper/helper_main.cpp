/*
 * Passes the arguments after the program name to run_helper and returns its exit code.
 */
#include <string>
#include <vector>

#include "updater/helper/helper.hpp"

int main(int argc, char** argv) {
    return merivane::updater::helper::run_helper(std::vector<std::string>(argv + 1, argv + argc));
}
