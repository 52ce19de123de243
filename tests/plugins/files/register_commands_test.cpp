/*
 * Runs the file commands as a page would, through the whole application: JSON arguments go in, a
 * reply or an error record comes back, and copy jobs report their progress as separate channel
 * messages. Most cases use the fixture's in-process page, whose callback collects the channel
 * payloads under a mutex while the test polls them. The last case repeats the main commands over a
 * WebSocket, where replies and channel messages share one stream and have to be sorted apart.
 */
#include "plugins/files/register_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <mutex>

#include "commands/command_registry.hpp"
#include "commands/dispatcher.hpp"
#include "framework/runtime.hpp"
#include "framework/test_support.hpp"
#include "plugins/files/link_processing/lnk_builder.hpp"
#include "plugins/files/temp_tree.hpp"

namespace merivane::files {
namespace {

using namespace framework::testing;
using testing::TempTree;

// A copy job syncs what it wrote to disk, which can take seconds on a busy disk.
constexpr std::chrono::milliseconds kCopyJobTimeout{30000};

// The file commands through the application's invoke path: argument reading, the registered
// bodies, the reply writer and the page channel.
class FilesCommandsInvoke : public ::testing::Test {
protected:
    // Declared before the application and therefore destroyed after it, so the tree is still there
    // while the application shuts down.
    TempTree tmp;
    std::unique_ptr<RunningApp> running;
    std::mutex mutex;
    std::vector<Json> channel_messages;

    void SetUp() override {
        auto registry = std::make_shared<commands::CommandRegistry>();
        // The lambda reads running when a command spawns work, not now. The registry has to exist
        // before the application is started, so running is still null at this point and is set
        // further down.
        register_commands(*registry, {.spawn_blocking = [this](std::move_only_function<void()> task) {
                                          running->handle().runtime().spawn_blocking(std::move(task));
                                      }});
        framework::Builder builder;
        builder.invoke_handler(commands::command_dispatcher(registry));
        running = RunningApp::start(std::move(builder), make_context({}, {window_config("main")}));
        ASSERT_TRUE(running);
        auto page = running->handle().attach_page("main", [this](const std::string& message) {
            // Parsing without exceptions gives a discarded value for bad text, which is no object
            // and is skipped. Messages without a channel are skipped as well.
            auto value = Json::parse(message, nullptr, false);
            if (value.is_object() && value.contains("channel")) {
                std::lock_guard lock(mutex);
                channel_messages.push_back(value["payload"]);
            }
        });
        ASSERT_TRUE(page);
    }

    // A missing reply is recorded as a test failure and then returned as an error value, so the
    // caller's comparison fails too instead of reading an absent reply.
    JsonReply call(std::string command, Json payload) {
        auto reply = invoke_and_wait(running->handle(), "main", std::move(command), framework::JsonArgs::from_json(payload));
        EXPECT_TRUE(reply) << "no reply";
        if (!reply) return std::unexpected(Json("no reply"));
        return as_json(*reply);
    }

    // Returns a copy made under the lock, so callers can index it while further messages arrive.
    std::vector<Json> updates() {
        std::lock_guard lock(mutex);
        return channel_messages;
    }
    // Looks at the newest message only, which is enough as long as a final status is the last
    // thing a job sends. Before the first message the job counts as running.
    bool job_ended() {
        auto u = updates();
        if (u.empty()) return false;
        auto status = u.back()["status"];
        return status == "completed" || status == "failed" || status == "cancelled";
    }
    // The reply carries the job id at once; the progress goes to the channel named in onUpdate,
    // where the number after the colon is the channel id.
    JsonReply copy(const std::string& src, const std::string& dst, bool replace = false) {
        return call("start_copy_job", Json{{"request", {{"sourcePath", src}, {"destinationPath", dst}, {"replaceExisting", replace}}},
                                           {"onUpdate", "__CHANNEL__:7"}});
    }
};

TEST_F(FilesCommandsInvoke, MetadataErrorsAndEntries) {
    tmp.write("dir/a.txt", "abc");
    EXPECT_EQ(call("get_files_metadata", Json{{"folderPath", tmp.path("nope")}}),
              std::unexpected(Json::parse(R"({"code":502,"message":"Path not exist"})")));
    EXPECT_EQ(call("get_files_metadata", Json{{"folderPath", tmp.path("dir/a.txt")}}),
              std::unexpected(Json::parse(R"({"code":503,"message":"Path not dir"})")));
    auto listed = call("get_files_metadata", Json{{"folderPath", tmp.path("dir")}});
    ASSERT_TRUE(listed) << listed.error().dump();
    auto entry = (*listed)["files"][0];
    // The keys are compared as a sequence, not as a set, so the order in which the fields are
    // written is part of what is tested.
    std::vector<std::string> keys;
    for (auto& [k, v] : entry.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "systemType", "isFile", "isDirectory", "isSymlink", "isHidden",
                                              "birthtime", "modifiedTime", "size"}));
    EXPECT_EQ(entry["name"], "a.txt");
    EXPECT_EQ(entry["size"], 3);
    EXPECT_EQ(call("get_folder_size", Json{{"absolutePath", tmp.path("dir")}}), Json(3));
    EXPECT_EQ(call("path_entry_exists", Json{{"absolutePath", tmp.path("dir/a.txt")}}), Json(true));
    // A limit of 0 means no entries, not "no limit"; leaving the limit out lists the folder.
    EXPECT_EQ(call("list_tree_children", Json{{"folderPath", tmp.root()}, {"limit", 0}}), Json::array());
    EXPECT_EQ(call("list_tree_children", Json{{"folderPath", tmp.root()}}), Json::parse(R"([{"name":"dir"}])"));
}

// A path holding a NUL byte answers each command's own failure; cut at the NUL it would have
// named the existing entry before it.
TEST_F(FilesCommandsInvoke, PathsHoldingNulAnswerTheirFailureForm) {
    using namespace std::string_literals;
    tmp.write("dir/a.txt", "abc");
    tmp.symlink(tmp.path("dir/a.txt"), "dir/link");
    // The s suffix keeps the characters after the NUL. As a plain literal the text would end there
    // and the path would name the existing folder.
    const std::string folder = tmp.path("dir") + "\0/x"s;
    const Json os_error = Json::parse(R"({"code":501,"message":"Os Error"})");
    const Json not_dir = Json::parse(R"({"code":503,"message":"Path not dir"})");
    const Json missing = Json::parse(R"({"code":100,"message":"Path does not exist"})");
    // The folder commands answer 503, not the 502 they would give for a missing path. The symlink
    // is there for get_link_target: cut at the NUL its path would resolve and report an alias.
    const std::tuple<std::string, Json, Json> cases[] = {
        {"path_entry_exists", {{"absolutePath", tmp.path("dir/a.txt") + "\0.png"s}}, os_error},
        {"get_files_metadata", {{"folderPath", folder}}, not_dir},
        {"get_folder_size", {{"absolutePath", folder}}, not_dir},
        {"list_tree_children", {{"folderPath", folder}}, not_dir},
        {"list_tree_children", {{"folderPath", folder}, {"limit", 2}}, not_dir},
        {"get_link_target", {{"absolutePath", tmp.path("dir/link") + "\0x"s}}, missing},
    };
    for (const auto& [command, args, error] : cases) EXPECT_EQ(call(command, args), std::unexpected(error)) << command;
}

// The first and the last two messages are pinned, not the number of progress messages between
// them, which may vary. The byte count is the sum of both files: "alpha" and "bravo", 5 + 5 = 10.
TEST_F(FilesCommandsInvoke, CopyJobReportsFromQueuedToCompletedOverTheChannel) {
    tmp.write("src/a.txt", "alpha");
    tmp.write("src/sub/b.txt", "bravo");
    auto id = copy(tmp.path("src"), tmp.path("dst"));
    ASSERT_TRUE(id) << id.error().dump();
    ASSERT_TRUE(id->is_string());
    ASSERT_TRUE(wait_until([&] { return job_ended(); }, kCopyJobTimeout));
    auto u = updates();
    EXPECT_EQ(u.front(), Json::parse(R"({"jobId":")" + id->get<std::string>() +
                                     R"(","status":"queued","copiedBytes":0,"error":null,"cleanupRequiredPaths":[]})"));
    EXPECT_EQ(u[u.size() - 2]["status"], "finalizing");
    EXPECT_EQ(u.back()["status"], "completed");
    EXPECT_EQ(u.back()["copiedBytes"], 10);
    EXPECT_EQ(testing::snapshot(tmp.path("dst")), testing::snapshot(tmp.path("src")));
    // The job's temporary entries share this prefix and must be gone from the destination's parent
    // once it has completed.
    EXPECT_EQ(testing::count_prefixed(tmp.root(), ".merivane-copy-"), 0);
    // A finished job can no longer be cancelled, and asking is answered with false rather than an
    // error.
    EXPECT_EQ(call("cancel_copy_job", Json{{"jobId", *id}}), Json(false));
}

// Starting the job succeeds even though the destination exists; the refusal arrives later as a
// "failed" message. The snapshot shows that nothing from the source was merged into the old
// folder.
TEST_F(FilesCommandsInvoke, CopyOntoExistingDestinationFailsAndLeavesItUntouched) {
    tmp.write("src/a.txt", "alpha");
    tmp.write("dst/old.txt", "old");
    ASSERT_TRUE(copy(tmp.path("src"), tmp.path("dst")));
    ASSERT_TRUE(wait_until([&] { return job_ended(); }, kCopyJobTimeout));
    EXPECT_EQ(updates().back()["status"], "failed");
    EXPECT_EQ(updates().back()["error"], "copy destination already exists: " + tmp.path("dst"));
    EXPECT_EQ(testing::snapshot(tmp.path("dst")), (std::map<std::string, std::string>{{"old.txt", "old"}}));
}

// Opening a pipe for reading blocks until a writer appears, and here none does. The job must
// therefore reject it by its type while inspecting the source, or it would hang until the timeout.
TEST_F(FilesCommandsInvoke, FifoInSourceFailsAtOnce) {
    tmp.mkdir("src");
    ASSERT_EQ(::mkfifo(tmp.path("src/pipe").c_str(), 0600), 0);
    ASSERT_TRUE(copy(tmp.path("src"), tmp.path("dst")));
    ASSERT_TRUE(wait_until([&] { return job_ended(); }, kCopyJobTimeout));
    EXPECT_EQ(updates().back()["error"],
              "failed to inspect source entry " + tmp.path("src/pipe") + ": unsupported source type: " + tmp.path("src/pipe"));
}

// /dev/shm is a memory file system, and a rename cannot cross file systems. The case needs the
// ordinary temporary folder to lie on another one.
TEST_F(FilesCommandsInvoke, MoveReplacementFromAnotherFileSystemFails) {
    TempTree shm("/dev/shm");
    shm.write("a.txt", "from shm");
    tmp.write("b.txt", "dest");
    auto r = call("replace_move_path", Json{{"request", {{"sourcePath", shm.path("a.txt")}, {"destinationPath", tmp.path("b.txt")}}}});
    // The command itself succeeds and the failure is in the status field, unlike the metadata
    // commands, which reply with an error. Both files must keep their content.
    ASSERT_TRUE(r) << r.error().dump();
    EXPECT_EQ((*r)["status"], "failed");
    EXPECT_TRUE((*r)["error"].get<std::string>().starts_with("failed to move source: ")) << r->dump();
    EXPECT_EQ(testing::read_file(shm.path("a.txt")), "from shm");
    EXPECT_EQ(testing::read_file(tmp.path("b.txt")), "dest");
}

TEST_F(FilesCommandsInvoke, LinkTargetsAndDisks) {
    tmp.write("sub/target.txt", "t");
    tmp.write("short.lnk", testing::build_lnk({.relative_path = "sub\\target.txt"}));
    tmp.write("garbage.lnk", "garbage");
    auto canonical = std::filesystem::canonical(tmp.path("sub/target.txt")).string();
    EXPECT_EQ(call("get_link_target", Json{{"absolutePath", tmp.path("short.lnk")}}),
              Json::parse(R"({"alias":true,"targetPath":")" + canonical + R"(","targetType":"file"})"));
    EXPECT_EQ(call("get_link_target", Json{{"absolutePath", tmp.path("garbage.lnk")}}),
              std::unexpected(Json::parse(R"({"code":507,"message":"Shortcut file is corrupted"})")));
    auto disks = call("get_disks", Json::object());
    ASSERT_TRUE(disks) << disks.error().dump();
    // The disks depend on the machine, so only the shape of the answer is checked.
    EXPECT_TRUE((*disks)["disks"].is_array());
}

// The same bodies as a page reaches them: the loopback WebSocket with the window's token.
TEST_F(FilesCommandsInvoke, OverTheLoopbackTransport) {
    auto app = running->handle();
    auto url = app.page_url("main");
    ASSERT_TRUE(url);
    // "token=" has 6 characters, so the token starts 6 after the match and runs to the end of the
    // address.
    auto client = WsClient::connect(app.ipc_port(), "/ipc?token=" + url->substr(url->find("token=") + 6));
    ASSERT_TRUE(client) << client.error().render();
    auto& page = **client;
    std::deque<Json> channel; // channel messages that arrive while a reply is awaited
    // Sends one request and reads until the reply with the same id arrives. A job can report
    // before the reply to its start command is read, so channel messages met on the way are kept
    // for later; dropping them would lose the "queued" status.
    auto ask = [&](int id, const std::string& cmd, Json args) {
        EXPECT_TRUE(page.send(Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump()));
        for (;;) {
            auto message = page.read_json();
            EXPECT_TRUE(message) << cmd;
            if (!message) return Json();
            if (message->contains("channel")) channel.push_back(*message);
            if (message->contains("id") && (*message)["id"] == id) return *message;
        }
    };
    tmp.write("src/a.txt", "alpha");
    tmp.write("src/sub/b.txt", "bravo");
    tmp.write("short.lnk", testing::build_lnk({.relative_path = "src\\a.txt"}));
    tmp.write("garbage.lnk", "garbage");

    EXPECT_EQ(ask(1, "get_files_metadata", {{"folderPath", tmp.path("nope")}}),
              Json::parse(R"({"id":1,"err":{"code":502,"message":"Path not exist"}})"));
    EXPECT_EQ(ask(2, "get_files_metadata", {{"folderPath", tmp.path("src/a.txt")}}),
              Json::parse(R"({"id":2,"err":{"code":503,"message":"Path not dir"}})"));
    auto canonical = std::filesystem::canonical(tmp.path("src/a.txt")).string();
    EXPECT_EQ(ask(3, "get_link_target", {{"absolutePath", tmp.path("short.lnk")}}),
              Json({{"id", 3}, {"ok", {{"alias", true}, {"targetPath", canonical}, {"targetType", "file"}}}}));
    EXPECT_EQ(ask(4, "get_link_target", {{"absolutePath", tmp.path("garbage.lnk")}}),
              Json::parse(R"({"id":4,"err":{"code":507,"message":"Shortcut file is corrupted"}})"));

    // The reply gives the job id, which each channel message is compared with below.
    auto started = ask(5, "start_copy_job",
                       {{"request", {{"sourcePath", tmp.path("src")}, {"destinationPath", tmp.path("dst")}, {"replaceExisting", false}}},
                        {"onUpdate", "__CHANNEL__:9"}});
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    std::vector<std::string> statuses;
    // Takes the messages kept by ask first and reads the socket only when none are left, which
    // preserves their order. The timeout applies to each wait for a message, not to the job as a
    // whole.
    while (statuses.empty() || (statuses.back() != "completed" && statuses.back() != "failed")) {
        if (channel.empty()) {
            auto next = page.read_until([](const Json& m) { return m.contains("channel"); }, kCopyJobTimeout);
            ASSERT_TRUE(next) << next.error().render();
            channel.push_back(*next);
        }
        // Copied out of the queue before pop_front destroys the element.
        auto update = std::optional<Json>(channel.front());
        channel.pop_front();
        EXPECT_EQ((*update)["channel"], 9);
        EXPECT_EQ((*update)["payload"]["jobId"], started["ok"]);
        statuses.push_back((*update)["payload"]["status"]);
    }
    // Same sequence as through the in-process page: queued first, finalizing just before
    // completed.
    EXPECT_EQ(statuses.front(), "queued");
    EXPECT_EQ(statuses[statuses.size() - 2], "finalizing");
    EXPECT_EQ(statuses.back(), "completed");
    EXPECT_EQ(testing::snapshot(tmp.path("dst")), testing::snapshot(tmp.path("src")));
}

} // namespace
} // namespace merivane::files
