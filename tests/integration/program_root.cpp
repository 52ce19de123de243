/*
 * Gives each test a randomly named folder under the system's temporary one, points the program's
 * environment into it and removes it afterwards. SetUp must run before env or
 * print_type_catalogue, since both build on root.
 */
#include "integration/program_root.hpp"

namespace merivane::testing {

void ProgramRootTest::SetUp() {
    root = std::filesystem::temp_directory_path() / (prefix_ + random::hex_token(6));
    std::filesystem::create_directories(root / "data");
    std::filesystem::create_directories(root / "run");
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
}

void ProgramRootTest::TearDown() {
    std::error_code error;
    // Success is judged by the folder being gone, not by the error of a single attempt, which the
    // next one overwrites.
    const bool removed = poll_until([&] {
        std::filesystem::remove_all(root, error);
        return !std::filesystem::exists(root);
    }, std::chrono::seconds(20));
    EXPECT_TRUE(removed) << "could not remove " << root << ": " << error.message();
}

std::map<std::string, std::string> ProgramRootTest::env() const {
    return {{"APP_DATA_DIR", (root / "data").string()},
            {"XDG_RUNTIME_DIR", (root / "run").string()},
            {"XDG_CONFIG_HOME", (root / "config").string()},
            {"XDG_DATA_HOME", (root / "share").string()},
            {"MERIVANE_LOG_LEVEL", "info"}};
}

std::string ProgramRootTest::print_type_catalogue(const std::string& program) const {
    using namespace std::chrono_literals;
    ChildProcess child(program, {"--print-type-catalogue"}, env(), root.string());
    // Output is read before the wait, as a child blocked on a full pipe would not exit. The 20
    // seconds apply to each line.
    std::string out;
    while (auto line = child.read_line(20s)) out += *line + "\n";
    auto code = child.wait(20s);
    EXPECT_EQ(code, 0) << child.stderr_text();
    return out;
}

} // namespace merivane::testing
