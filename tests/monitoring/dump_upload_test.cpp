#include <gtest/gtest.h>

#include <fstream>

#include "monitoring/collector.hpp"
#include "platform/crash/dump_writer.hpp"
#include "monitoring/dump_upload.hpp"
#include "support/random.hpp"
#include "testing/log_capture.hpp"

namespace merivane::monitoring {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SysTime = std::chrono::system_clock::time_point;

std::string dump_bytes(platform::crash::FileVersion version = {0, 7, 62, 0}) {
    std::vector<std::byte> buffer(4096);
    std::u16string name = u"merivane";
    auto size = platform::crash::encode_minidump(buffer, {0, name, version}, {.time_stamp = 1765990000, .signal = 11});
    return std::string(reinterpret_cast<const char*>(buffer.data()), size);
}

class DumpUpload : public ::testing::Test, protected merivane::testing::CollectorFixture {
protected:
    DumpUpload()
        : root(fs::temp_directory_path() / ("dump_upload_" + random::hex_token(6))), folder(root / "wer-dumps"),
          rejected(folder / "rejected"), now(std::chrono::time_point_cast<SysTime::duration>(std::chrono::system_clock::now())) {
        fs::create_directories(folder);
        answer(200);
    }
    ~DumpUpload() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    void answer(int status) {
        server.set_handler([status](const merivane::testing::HttpServer::Received&) {
            return merivane::testing::HttpServer::Reply{.status = status};
        });
    }
    fs::path put(const fs::path& dir, const std::string& name, SysTime::duration age, const std::string& bytes = dump_bytes()) {
        fs::create_directories(dir);
        auto path = dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        fs::last_write_time(path, std::chrono::file_clock::from_sys(now - age));
        return path;
    }
    std::optional<Delay> pass(DumpSource source = DumpSource::wer) { return upload_pending_dumps(client, folder, rejected, source, now); }
    // The file names the collector received, in order.
    std::vector<std::string> sent_names() {
        std::vector<std::string> names;
        for (const auto& r : server.received()) {
            auto envelope = merivane::testing::parse_envelope(r.body);
            if (envelope && envelope->items.size() == 2) names.push_back(envelope->items[1].header.value("filename", ""));
        }
        return names;
    }
    std::vector<std::string> names_in(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            if (!e.is_directory()) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root, folder, rejected;
    SysTime now;
};

TEST_F(DumpUpload, TheCollectorGetsTheMinidumpEnvelopeAndOnlyItsSuccessDeletesTheFile) {
    consent = false; // the system's dumps carry their own consent
    auto path = put(folder, "merivane.4242.dmp", 2min);
    EXPECT_EQ(pass(), std::nullopt);
    EXPECT_FALSE(fs::exists(path));

    auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].target, "/api/42/envelope/");
    EXPECT_TRUE(received[0].headers["x-sentry-auth"].starts_with(
        "Sentry sentry_key=0123456789abcdef0123456789abcdef, sentry_version=7, sentry_timestamp="));
    auto envelope = merivane::testing::parse_envelope(received[0].body);
    ASSERT_TRUE(envelope.has_value());
    ASSERT_EQ(envelope->items.size(), 2u);
    auto event = Json::parse(envelope->items[0].payload);
    EXPECT_EQ(envelope->header, (Json{{"event_id", event["event_id"]}}));
    EXPECT_EQ(envelope->items[0].header, (Json{{"type", "event"}, {"length", envelope->items[0].payload.size()}}));
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["platform"], "native");
    EXPECT_EQ(event["release"], "merivane@0.7.62");
    EXPECT_EQ(event["environment"], "release");
    EXPECT_EQ(event["tags"], (Json{{"source", "wer"}})); // "own_consent" was taken off by the filter
    EXPECT_EQ(event["timestamp"], 1765990000.0);          // from the dump's header
    EXPECT_FALSE(event.contains("server_name"));
    EXPECT_EQ(envelope->items[1].header, (Json{{"type", "attachment"},
                                               {"length", dump_bytes().size()},
                                               {"filename", "merivane.4242.dmp"},
                                               {"attachment_type", "event.minidump"},
                                               {"content_type", "application/octet-stream"}}));
    EXPECT_EQ(envelope->items[1].payload, dump_bytes());
}

TEST_F(DumpUpload, BadRequestSetsTheDumpAsideAndTheRejectedFolderKeepsItsThreeNewest) {
    for (int i = 0; i < 4; ++i) put(rejected, "old" + std::to_string(i) + ".dmp", std::chrono::hours(10 - i));
    for (int status : {400, 413}) {
        answer(status);
        auto name = "merivane." + std::to_string(status) + ".dmp";
        put(folder, name, 5min);
        EXPECT_EQ(pass(), std::nullopt) << status;
        EXPECT_FALSE(fs::exists(folder / name)) << status;
        EXPECT_TRUE(fs::exists(rejected / name)) << status;
    }
    // The rejected dumps were written 5 minutes ago, newer than every old one.
    EXPECT_EQ(names_in(rejected), (std::vector<std::string>{"merivane.400.dmp", "merivane.413.dmp", "old3.dmp"}));
}

TEST_F(DumpUpload, OtherAnswersKeepTheDumpAndStopThePass) {
    struct Case {
        int status;
        std::optional<SysTime::duration> young; // a dump that becomes eligible sooner
        Delay expected;
    } cases[] = {{500, std::nullopt, 900s}, {429, std::nullopt, 900s}, {401, std::nullopt, 900s}, {503, 40s, 20s}};
    for (const auto& c : cases) {
        answer(c.status);
        auto before = server.request_count();
        put(folder, "a.dmp", 3min);
        put(folder, "b.dmp", 2min);
        if (c.young) put(folder, "young.dmp", *c.young);
        EXPECT_EQ(pass(), c.expected) << c.status;
        EXPECT_EQ(server.request_count() - before, 1u) << c.status; // b was not tried after a failed
        EXPECT_TRUE(fs::exists(folder / "a.dmp") && fs::exists(folder / "b.dmp")) << c.status;
        fs::remove(folder / "young.dmp");
    }
}

TEST_F(DumpUpload, AnUnreachableCollectorIsRetriedIn900Seconds) {
    auto dead = CrashReporter::create({.dsn = "http://k@127.0.0.1:1/42", .release = "merivane@0.7.62", .environment = "release"});
    ASSERT_TRUE(dead.has_value());
    client = *dead;
    put(folder, "a.dmp", 3min);
    EXPECT_EQ(pass(), Delay(900s));
    EXPECT_TRUE(fs::exists(folder / "a.dmp"));
}

TEST_F(DumpUpload, YoungDumpsWaitTheirExactRemainder) {
    put(folder, "merivane.1.dmp", 10s + 250ms);
    EXPECT_EQ(pass(), Delay(49s + 750ms));
    EXPECT_EQ(server.request_count(), 0u);
    now += 50s; // the next pass sends it
    EXPECT_EQ(pass(), std::nullopt);
    EXPECT_EQ(sent_names(), std::vector<std::string>{"merivane.1.dmp"});
}

TEST_F(DumpUpload, ThreeOldestPerPassThenAnotherIn900Seconds) {
    for (int i = 0; i < 5; ++i) put(folder, "d" + std::to_string(i) + ".dmp", std::chrono::minutes(10 - i));
    EXPECT_EQ(pass(), Delay(900s));
    EXPECT_EQ(sent_names(), (std::vector<std::string>{"d0.dmp", "d1.dmp", "d2.dmp"}));
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"d3.dmp", "d4.dmp"}));

    put(folder, "young.dmp", 30s);
    for (int i = 5; i < 8; ++i) put(folder, "d" + std::to_string(i) + ".dmp", std::chrono::minutes(10 - i));
    EXPECT_EQ(pass(), Delay(30s)); // the young dump's wait wins over 900 s
}

TEST_F(DumpUpload, OnlyDumpFilesAreConsidered) {
    put(folder, "upper.DMP", 2min);
    put(folder, "x.dmp.tmp", 2min);
    put(folder, "notes.txt", 2min);
    fs::create_directories(folder / "y.dmp");
    fs::path outside = put(root, "outside.dmp", 2min);
    fs::create_symlink(outside, folder / "link.dmp");
    // Too large: never sent nor moved (a sparse file of 50 MiB and one byte).
    { std::ofstream(folder / "huge.dmp"); }
    fs::resize_file(folder / "huge.dmp", kLargestDump + 1);
    fs::last_write_time(folder / "huge.dmp", std::chrono::file_clock::from_sys(now - 2min));

    merivane::testing::LogCapture log;
    EXPECT_EQ(pass(), std::nullopt);
    EXPECT_EQ(sent_names(), std::vector<std::string>{"upper.DMP"});
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(folder / "huge.dmp"));
    EXPECT_TRUE(log.contains("huge.dmp is 52428801 bytes, too large to send"));
}

TEST_F(DumpUpload, ADumpWithoutAVersionIsSentAsUnknown) {
    std::string dump = dump_bytes();
    std::uint32_t directory = 0;
    std::memcpy(&directory, dump.data() + 12, 4);
    dump[directory] = 9; // the module list's stream type
    put(folder, "bare.dmp", 2min, dump);
    merivane::testing::LogCapture log;
    pass();
    ASSERT_EQ(server.request_count(), 1u);
    auto envelope = merivane::testing::parse_envelope(server.received().at(0).body);
    auto event = Json::parse(envelope->items[0].payload);
    EXPECT_EQ(event["release"], "merivane@unknown");
    EXPECT_EQ(event["tags"]["dump_version_error"], "no_module_list");
    EXPECT_TRUE(log.contains("warning [crash_dumps] bare.dmp: no exe version (no_module_list)"));

    put(folder, "later.dmp", 2min, dump_bytes({1, 2, 3, 4}));
    pass();
    auto later = merivane::testing::parse_envelope(server.received().at(1).body);
    EXPECT_EQ(Json::parse(later->items[0].payload)["release"], "merivane@1.2.3.4");
}

TEST_F(DumpUpload, EngineReportsNeedConsentAndADroppedOneStaysInPlace) {
    fs::path local = root / "local";
    auto resolver = [local]() -> Result<fs::path> { return local; };
    auto reports = local / "User Data" / "Crashpad" / "reports";
    put(reports, "r1.dmp", 2min);
    EXPECT_EQ(upload_crashpad_reports(client, resolver, false), std::nullopt);
    EXPECT_EQ(server.request_count(), 0u);

    // Allowed when the pass began, but the consent is gone when the event is prepared.
    consent = false;
    merivane::testing::LogCapture log;
    EXPECT_EQ(upload_crashpad_reports(client, resolver, true), std::nullopt);
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_TRUE(fs::exists(reports / "r1.dmp"));
    EXPECT_TRUE(log.contains("r1.dmp: event dropped by before_send or sampling"));

    consent = true;
    EXPECT_EQ(upload_crashpad_reports(client, resolver, true), std::nullopt);
    EXPECT_EQ(sent_names(), std::vector<std::string>{"r1.dmp"});
    auto envelope = merivane::testing::parse_envelope(server.received().at(0).body);
    EXPECT_EQ(Json::parse(envelope->items[0].payload)["tags"], (Json{{"source", "crashpad"}}));
}

TEST_F(DumpUpload, WithoutAClientNothingIsSentAndNoPassIsAskedFor) {
    client = nullptr;
    put(folder, "a.dmp", 2min);
    put(folder, "young.dmp", 10s);
    EXPECT_EQ(pass(), std::nullopt);
    EXPECT_TRUE(fs::exists(folder / "a.dmp"));
}

TEST(DumpUploadFolders, MissingFolderAndUnresolvableDataFolderEndThePassQuietly) {
    merivane::testing::LogCapture log;
    EXPECT_EQ(upload_wer_dumps(nullptr, []() -> Result<fs::path> { return fs::path("/nonexistent/merivane"); }), std::nullopt);
    EXPECT_FALSE(log.contains("failed to list"));
    EXPECT_EQ(upload_wer_dumps(nullptr, []() -> Result<fs::path> { return fail("XDG_DATA_HOME unreadable"); }), std::nullopt);
    EXPECT_TRUE(log.contains("[crash_dumps] failed to resolve app_local_data_dir: XDG_DATA_HOME unreadable"));
}

TEST(RequestTimeout, GrowsASecondPerWhole64KiB) {
    EXPECT_EQ(request_timeout(0), 30s);
    EXPECT_EQ(request_timeout(65535), 30s);
    EXPECT_EQ(request_timeout(65536), 31s);
    EXPECT_EQ(request_timeout(50 * 1024 * 1024), 30s + 800s);
}

} // namespace
} // namespace merivane::monitoring
