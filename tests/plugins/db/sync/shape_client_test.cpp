#include "sync_fixture.hpp"

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "framework/blocking_pool.hpp"
#include "plugins/db/state/sync_read_tick.hpp"
#include "plugins/db/sync/catalogue.hpp"
#include "support/env.hpp"
#include "support/process.hpp"
#include "sync_peer.hpp"

// The npm reference client of shape streams (pinned in tests/support/shape_client) and the
// program read the same peer: both must end with the peer's rows after a snapshot, a live change,
// a delete and a handle rotation.
namespace merivane::db::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kClientToken = "reference-client-token-90d1";
constexpr const char* kClientNoteA = "5a5a5a5a-5a5a-4a5a-8a5a-5a5a5a5a5a5a";
constexpr const char* kClientNoteB = "5b5b5b5b-5b5b-4b5b-8b5b-5b5b5b5b5b5b";
constexpr const char* kClientNoteC = "5c5c5c5c-5c5c-4c5c-8c5c-5c5c5c5c5c5c";
constexpr const char* kClientNoteD = "5d5d5d5d-5d5d-4d5d-8d5d-5d5d5d5d5d5d";
constexpr const char* kClientNoteE = "5e5e5e5e-5e5e-4e5e-8e5e-5e5e5e5e5e5e";

// The reference client in a Node child, its output in a file.
class ReferenceShapeClient {
public:
    static Result<std::unique_ptr<ReferenceShapeClient>> start(const std::string& shape_url, const std::string& ca_file) {
        const fs::path dir = MERIVANE_SHAPE_CLIENT_DIR;
        fs::path node;
        for (const char* candidate : {"/usr/bin/node", "/usr/local/bin/node"})
            if (fs::exists(candidate)) node = candidate;
        if (node.empty()) return fail("node is not installed");
        if (!fs::exists(dir / "node_modules" / "@electric-sql" / "client"))
            return fail("@electric-sql/client is not installed (run scripts/setup)");
        std::unique_ptr<ReferenceShapeClient> client(new ReferenceShapeClient());
        client->output_ = fs::temp_directory_path() / ("merivane-shape-client-" + std::to_string(::getpid()) + ".log");
        fs::remove(client->output_);
        process::Launch launch;
        launch.program = node;
        launch.args = {(dir / "read_shape.mjs").string(), shape_url, kClientToken};
        launch.env = {"PATH=/usr/bin:/bin", "NODE_EXTRA_CA_CERTS=" + ca_file};
        if (auto home = env::get("HOME")) launch.env.push_back("HOME=" + *home);
        launch.output = client->output_;
        launch.parent_death_signal = SIGTERM;
        client->pid_ = TRY(process::spawn(launch));
        return client;
    }
    ~ReferenceShapeClient() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            process::wait_exit(pid_, std::chrono::seconds(5));
        }
        fs::remove(output_);
    }

    // The JSON lines it printed so far.
    std::vector<Json> lines() const {
        std::ifstream in(output_);
        std::vector<Json> out;
        for (std::string line; std::getline(in, line);) {
            auto parsed = Json::parse(line, nullptr, false);
            if (!parsed.is_discarded() && parsed.is_object()) out.push_back(std::move(parsed));
        }
        return out;
    }
    // Its rows when it was last up to date: content by id.
    std::map<std::string, std::string> rows() const {
        std::map<std::string, std::string> out;
        for (const auto& line : lines())
            if (line.contains("rows")) {
                out.clear();
                for (const auto& row : line["rows"]) out[row.value("id", "")] = row.value("content", "");
            }
        return out;
    }
    std::string output() const { return process::file_tail(output_); }

private:
    ReferenceShapeClient() = default;
    pid_t pid_ = -1;
    fs::path output_;
};

class ShapeClientTest : public SyncDbTest {
protected:
    void SetUp() override {
        SyncDbTest::SetUp();
        for (const auto& table : sync_table_catalogue())
            peer_.rotate(std::string(table.shape_path.substr(std::string_view("/sync/shapes/").size())));
        peer_.put("cef-profile", profile_row());
        peer_.put("context", context_row());
        for (const auto* id : {kClientNoteA, kClientNoteB, kClientNoteC}) peer_.put("canvas-note", note_row(id, std::string("snapshot ") + id));
        auto started = ReferenceShapeClient::start(peer_.api_url() + "/sync/shapes/canvas-note", peer_.ca_file());
        if (!started) GTEST_SKIP() << started.error().render();
        client_ = std::move(*started);
    }
    void TearDown() override {
        client_.reset();
        SyncDbTest::TearDown();
    }
    DbSyncTickOutput client_test_tick() {
        auto e = peer_tick_environment(peer_.api_url(), kClientToken, pool_);
        const auto generation = scheduler_running();
        auto output = sync_read_tick(db_sync_resolve_timings(std::nullopt, ""), *state_, e, generation);
        EXPECT_TRUE(output) << (output ? "" : output.error().render());
        return output ? *output : DbSyncTickOutput{};
    }
    std::map<std::string, std::string> peer_rows() {
        std::map<std::string, std::string> out;
        for (const auto& [id, row] : peer_.table("canvas-note")) out[id] = row["content"];
        return out;
    }
    std::map<std::string, std::string> program_rows() {
        std::map<std::string, std::string> out;
        for (const auto& row : sql("SELECT id::text AS id, content FROM canvas_note WHERE deleted = false"))
            out[row["id"]] = row["content"];
        return out;
    }
    // The program reads until it holds the peer's rows; so does the reference client.
    void both_follow(const char* step) {
        const auto expected = peer_rows();
        for (int i = 0; i < 4 && program_rows() != expected; ++i) client_test_tick();
        EXPECT_EQ(program_rows(), expected) << step;
        EXPECT_TRUE(wait_for([&] { return client_->rows() == expected; })) << step << ": " << client_->output();
    }

    SyncPeer peer_{std::chrono::milliseconds(1000)};
    framework::BlockingPool pool_{"shape-client-test", 0, 16};
    std::unique_ptr<ReferenceShapeClient> client_;
};

TEST_F(ShapeClientTest, ReferenceClientAndTheProgramEndWithThePeersRows) {
    both_follow("snapshot");
    ASSERT_EQ(program_rows().size(), 3u);

    auto changed = note_row(kClientNoteA, "changed live");
    peer_.put("canvas-note", changed);
    peer_.put("canvas-note", note_row(kClientNoteD, "inserted live"));
    both_follow("live change");

    peer_.erase("canvas-note", kClientNoteB);
    both_follow("delete");

    peer_.put("canvas-note", note_row(kClientNoteE, "after the rotation"));
    peer_.rotate("canvas-note");
    both_follow("handle rotation");
    EXPECT_EQ(program_rows().size(), 4u);

    // Both asked as the protocol has it: the client saw the rotation as a must-refetch control
    // and started over from offset -1, as the program did, with the rotated handle.
    bool refetch = false;
    for (const auto& line : client_->lines()) refetch = refetch || line.value("control", "") == "must-refetch";
    EXPECT_TRUE(refetch) << client_->output();
    int fresh = 0;
    for (const auto& s : peer_.seen()) {
        if (s.shape != "canvas-note") continue;
        EXPECT_EQ(s.authorization, std::string("Bearer ") + kClientToken);
        fresh += s.query.at("offset") == "-1";
    }
    EXPECT_GE(fresh, 4) << "each reader fetched the snapshot and the rebuilt one";
}

} // namespace
} // namespace merivane::db::test
