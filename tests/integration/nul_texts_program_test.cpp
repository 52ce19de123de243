/*
 * Sends commands to a running program and checks the answers as well as what is left behind. The
 * first test stores one context and one note, sends four mutations with a NUL in them and reads
 * the rows back. The second runs file commands on a real folder, with plain paths and with paths
 * that go on after a NUL. The helpers return the whole reply, so each check picks ok or err
 * itself.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "integration/running_program.hpp"
#include "support/json.hpp"

// Texts holding U+0000 as the running program receives them from a page: refused whole, never
// cut at the NUL, by the database mutations and by the file commands; and what the folder
// listing calls a file.
namespace merivane::testing::nul_texts_program_test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Searched for inside the dumped error, so the words around it may differ from case to case.
constexpr const char* kNulRefusal = "holds a NUL character (U+0000), which a database text cannot hold";

class NulTextsProgram : public RunningProgramTest {
protected:
    NulTextsProgram() : RunningProgramTest("mv-nul-", MERIVANE_BINARY) { expect_clean_exit = true; }

    Json call(const std::string& cmd, const Json& args, std::chrono::milliseconds timeout = 30s) {
        return RunningProgramTest::call(cmd, args, timeout);
    }
    Json mutate(const std::string& name, const Json& args) {
        return call("db_execute_mutation", {{"input", {{"name", name}, {"args", args}}}});
    }

};

TEST_F(NulTextsProgram, MutationsHoldingNulFailAndWriteNothing) {
    // A database that does not answer ends the test here, before a mutation could fail for a
    // reason other than the NUL.
    const Json probe = call("probe_db_embedded", Json::object(), 60s);
    ASSERT_TRUE(probe.contains("ok")) << probe.dump();

    const std::string ctx = "00000000-0000-4000-8000-0000000000c1";
    const std::string note = "00000000-0000-4000-8000-0000000000c2";
    const Json created = mutate("context.create", {{"id", ctx}, {"title", "Work"}, {"color", "#112233"}});
    // Success is an ok that is null. The "missing" default tells that apart from a reply with no
    // ok at all.
    ASSERT_EQ(created.value("ok", Json("missing")), nullptr) << created.dump();
    const Json noted =
        mutate("canvasNote.create", {{"id", note}, {"contextId", ctx}, {"positionX", 0}, {"positionY", 0}, {"content", "kept"}});
    ASSERT_EQ(noted.value("ok", Json("missing")), nullptr) << noted.dump();

    // The s suffix keeps the text after \0, where a plain literal turned into a string would end.
    // The NUL sits in a content, a title, a path and an id in turn. The last id, cut at its NUL,
    // would equal the stored note's and turn "kept" into "changed".
    const std::vector<std::pair<std::string, Json>> cases = {
        {"canvasNote.create",
         {{"id", "00000000-0000-4000-8000-0000000000c3"}, {"contextId", ctx}, {"positionX", 0}, {"positionY", 0},
          {"content", "before\0after"s}}},
        {"context.create", {{"id", "00000000-0000-4000-8000-0000000000c4"}, {"title", "Title\0hidden"s}, {"color", "#112233"}}},
        {"canvasFile.create",
         {{"id", "00000000-0000-4000-8000-0000000000c5"}, {"contextId", ctx}, {"fileSource", "absolute"},
          {"filePath", "/safe/dir\0/../../etc/passwd"s}, {"name", "passwd"}, {"isDirectory", false}, {"positionX", 0},
          {"positionY", 0}, {"scale", 1}}},
        {"canvasNote.update", {{"id", note + "\0' OR true --"s}, {"content", "changed"}}},
    };
    for (const auto& [name, args] : cases) {
        const Json reply = mutate(name, args);
        ASSERT_TRUE(reply.contains("err")) << name << ": " << reply.dump();
        EXPECT_NE(reply["err"].dump().find(kNulRefusal), std::string::npos) << name << ": " << reply.dump();
    }

    // One row means the refused context.create added nothing; the counts below say the same for
    // the note and the file.
    const auto contexts = pool_rows("pool.context");
    ASSERT_EQ(contexts.size(), 1u) << Json(contexts).dump();
    EXPECT_EQ(contexts.at(ctx)["title"], "Work");
    const auto notes = pool_rows("pool.canvasNote.byContext", ctx);
    ASSERT_EQ(notes.size(), 1u) << Json(notes).dump();
    EXPECT_EQ(notes.at(note)["content"], "kept");
    EXPECT_EQ(pool_rows("pool.canvasFile.byContext", ctx).size(), 0u);
}

TEST_F(NulTextsProgram, FileCommandsRefusePathsHoldingNulAndListOnlyRegularFilesAsFiles) {
    const auto dir = root / "files";
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the text is on disk before any
    // command looks.
    std::ofstream(dir / "a.txt") << "abc";
    // A FIFO is neither a folder nor a regular file, which makes it the entry to tell the two
    // apart.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const std::string file = (dir / "a.txt").string();

    EXPECT_EQ(call("path_entry_exists", {{"absolutePath", file}})["ok"], true);
    // Cut at the NUL, this would be the path that was just found, and the answer would be true.
    EXPECT_EQ(call("path_entry_exists", {{"absolutePath", file + "\0.png"s}})["err"],
              (Json{{"code", 501}, {"message", "Os Error"}}));
    // Cut at the NUL, this would be the folder itself, which the listing further down reads
    // without an error.
    EXPECT_EQ(call("get_files_metadata", {{"folderPath", dir.string() + "\0/.."s}})["err"],
              (Json{{"code", 503}, {"message", "Path not dir"}}));
    EXPECT_EQ(call("get_folder_size", {{"absolutePath", dir.string() + "\0/.."s}})["err"],
              (Json{{"code", 503}, {"message", "Path not dir"}}));

    const Json listed = call("get_files_metadata", {{"folderPath", dir.string()}});
    ASSERT_TRUE(listed.contains("ok")) << listed.dump();
    std::map<std::string, bool> is_file;
    // Collected into a map by name, so the order of the listing does not matter, while an extra
    // entry still fails the comparison.
    for (const auto& f : listed["ok"]["files"]) is_file[f["name"].get<std::string>()] = f["isFile"].get<bool>();
    EXPECT_EQ(is_file, (std::map<std::string, bool>{{"a.txt", true}, {"pipe", false}}));
}

} // namespace
} // namespace merivane::testing::nul_texts_program_test
