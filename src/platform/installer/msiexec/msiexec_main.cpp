// The stand-in installer program: records its arguments in the file given after "/L*v" (one per
// line, after a first line; an older log is replaced "msiexec"), then the line "MainEngineThread is returning <code>", and
// ends with the code in MERIVANE_MSIEXEC_EXIT_CODE (0 when unset or not a decimal number). It
// installs nothing.
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "support/env.hpp"

int main(int argc, char** argv) {
    std::string log;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string_view(argv[i]) == "/L*v") log = argv[i + 1];
    if (!log.empty()) {
        std::ofstream out(log, std::ios::trunc); // "/L*v" replaces an older log
        out << "msiexec\n";
        for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    }
    const std::uint64_t code = merivane::env::number("MERIVANE_MSIEXEC_EXIT_CODE").value_or(0);
    if (!log.empty()) std::ofstream(log, std::ios::app) << "MainEngineThread is returning " << code << '\n';
    return static_cast<int>(code & 0xFF);
}
