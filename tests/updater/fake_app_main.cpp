// Stands in for the installed program in the hand-off tests: records each start's arguments as
// one line in "started.txt" beside itself, then ends.
#include <unistd.h>

#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    std::ofstream out(self.parent_path() / "started.txt", std::ios::app);
    for (int i = 1; i < argc; ++i) out << (i > 1 ? " " : "") << argv[i];
    out << "\n";
    return 0;
}
