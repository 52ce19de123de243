// The stand-in installer program: records its arguments in the file given after "/L*v" (one per
// line, after a first line "msiexec") and ends with the code in MERIVANE_MSIEXEC_EXIT_CODE (0
// when unset). It installs nothing.
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    std::string log;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string_view(argv[i]) == "/L*v") log = argv[i + 1];
    if (!log.empty()) {
        std::ofstream out(log, std::ios::app);
        out << "msiexec\n";
        for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    }
    const char* code = std::getenv("MERIVANE_MSIEXEC_EXIT_CODE");
    return code ? std::atoi(code) : 0;
}
