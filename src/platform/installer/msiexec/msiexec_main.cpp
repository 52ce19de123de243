// The stand-in installer program: records its arguments in the file given after "/L*v" (one per
// line, after a first line; an older log is replaced "msiexec"), then the line "MainEngineThread is returning <code>", and
// ends with the code in MERIVANE_MSIEXEC_EXIT_CODE (0 when unset). It installs nothing.
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    std::string log;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string_view(argv[i]) == "/L*v") log = argv[i + 1];
    if (!log.empty()) {
        std::ofstream out(log, std::ios::trunc); // "/L*v" replaces an older log
        out << "msiexec\n";
        for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    }
    const char* text = std::getenv("MERIVANE_MSIEXEC_EXIT_CODE");
    unsigned long code = text ? std::strtoul(text, nullptr, 10) : 0;
    if (!log.empty()) std::ofstream(log, std::ios::app) << "MainEngineThread is returning " << code << '\n';
    return static_cast<int>(code & 0xFF);
}
