#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/test_support.hpp"
#include "integration/child_process.hpp"
#include "integration/program_root.hpp"
#include "integration/window_line.hpp"
#include "testing/resident.hpp"

// The running program's page WebSocket under pages that misbehave: one that stops reading while
// large replies pile up, control frames, bad frames and vanishing sockets in the middle of a reply,
// and many pages at once. After each the program holds nothing of the page and a new page is
// answered.
namespace merivane::testing::page_transport_program_test {
namespace {

using namespace std::chrono_literals;
using framework::testing::RawPage;
using framework::testing::server_end;
using framework::testing::WsClient;

// A folder listing of this many files with long names is a reply of several hundred kilobytes.
constexpr int kListedFiles = 1500;
// What may wait for a page in the program before it is dropped at once, however it reads; one that
// does not read is dropped before, once it has taken nothing for a few seconds.
constexpr std::size_t kHeldBound = 256u << 20;
// Listings enough that the program's writes to a page are still under way when the page acts.
constexpr int kPending = 16;

std::size_t socket_descriptors(pid_t pid) {
    std::size_t count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        if (std::filesystem::read_symlink(entry.path(), link_ec).string().starts_with("socket:")) ++count;
    }
    return count;
}

bool is_event(const std::string& text) {
    const auto message = parse_json(text);
    return message && message->contains("event");
}

class PageTransportProgram : public ProgramRootTest {
protected:
    PageTransportProgram() : ProgramRootTest("mv-pagews-") {}

    void SetUp() override {
        ProgramRootTest::SetUp();
        listed_ = root / "listed";
        std::filesystem::create_directories(listed_);
        for (int i = 0; i < kListedFiles; ++i)
            std::ofstream(listed_ / (std::to_string(i) + "-" + std::string(180, 'n') + ".txt")) << i;
        child_ = std::make_unique<ChildProcess>(MERIVANE_BINARY, std::vector<std::string>{}, env(), root.string());
        auto line = first_window_line(*child_, 30s);
        ASSERT_TRUE(line) << child_->stderr_text();
        window_ = *line;
        // The start-up opens descriptors of its own until the activity tracker is set up and its
        // do-not-disturb change has ended, applied or failed: the counts start after both.
        bool tracker = false, display_change = false;
        while (!tracker || !display_change) {
            auto output = child_->read_line(30s);
            ASSERT_TRUE(output) << "no line holding " << (tracker ? "the end of the display change" : "the activity tracker");
            tracker = tracker || output->find("[setup] the window activity tracker") != std::string::npos;
            display_change = display_change || output->find("[on_display_changed] Fullscreen is handled") != std::string::npos ||
                             output->find("[on_display_changed] failed to apply") != std::string::npos;
        }
        // One page alone: what every later reply is compared with.
        auto page = connect();
        ASSERT_TRUE(page) << page.error().render();
        ASSERT_TRUE((*page)->send(call_text(1, "get_app_locale")));
        small_ = reply_text(**page, 1).value_or("");
        ASSERT_TRUE(small_.starts_with(R"({"id":1,"ok":)")) << small_;
        small_.erase(0, small_.find(','));
        ASSERT_TRUE((*page)->send(listing_call(1)));
        large_ = reply_text(**page, 1).value_or("");
        ASSERT_TRUE(large_.starts_with(R"({"id":1,"ok":{)")) << large_.substr(0, 200);
        ASSERT_GT(large_.size(), 256u * 1024u);
        large_.erase(0, large_.find(','));
    }

    void TearDown() override {
        if (child_) stop();
        ProgramRootTest::TearDown();
    }

    void stop() {
        child_->signal(SIGTERM);
        EXPECT_EQ(child_->wait(30s), 0) << "the program ended cleanly";
        child_.reset();
    }

    pid_t pid() const { return child_->pid(); }
    std::string target() const { return "/ipc?token=" + window_.token; }
    Result<std::unique_ptr<WsClient>> connect() { return WsClient::connect(window_.port, target()); }

    static std::string call_text(int id, std::string_view cmd, const Json& args = Json::object()) {
        return Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump();
    }
    std::string listing_call(int id) const { return call_text(id, "get_files_metadata", {{"folderPath", listed_.string()}}); }
    std::string large_reply(int id) const { return R"({"id":)" + std::to_string(id) + large_; }
    std::string small_reply(int id) const { return R"({"id":)" + std::to_string(id) + small_; }

    // The texts of the replies to the calls `ids`, by id, in whatever order they come (replies from
    // the blocking pool may overtake one another); events passed over.
    static Result<std::map<int, std::string>> reply_texts(WsClient& page, std::set<int> ids,
                                                           std::chrono::milliseconds timeout = 30s) {
        std::map<int, std::string> replies;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!ids.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            std::string text = TRY(page.read(std::max(left, 1ms)));
            const Json message = TRY(parse_json(text));
            if (message.contains("event")) continue;
            const int id = message.value("id", 0);
            if (ids.erase(id) == 0) return fail("a reply to another call: " + text.substr(0, 80));
            replies[id] = std::move(text);
        }
        return replies;
    }
    static Result<std::string> reply_text(WsClient& page, int id, std::chrono::milliseconds timeout = 30s) {
        auto replies = TRY(reply_texts(page, {id}, timeout));
        return std::move(replies[id]);
    }

    // A page connected now gets both replies byte for byte.
    void expect_a_new_page_answered() {
        auto page = connect();
        ASSERT_TRUE(page) << page.error().render();
        ASSERT_TRUE((*page)->send(listing_call(7)));
        ASSERT_TRUE((*page)->send(call_text(8, "get_app_locale")));
        auto replies = reply_texts(**page, {7, 8});
        ASSERT_TRUE(replies) << replies.error().render();
        EXPECT_TRUE((*replies)[7] == large_reply(7)) << (*replies)[7].size() << " bytes: " << (*replies)[7].substr(0, 120);
        EXPECT_EQ((*replies)[8], small_reply(8));
    }

    // The program lets go of every socket the hostile page held.
    void expect_sockets_back_to(std::size_t before) {
        EXPECT_TRUE(poll_until([&] { return socket_descriptors(pid()) <= before; }, 15s))
            << socket_descriptors(pid()) << " sockets against " << before << " before";
    }

    WindowLine window_;

private:
    std::filesystem::path listed_;
    std::unique_ptr<ChildProcess> child_;
    std::string small_, large_; // the replies' texts after their id
};

// A page sends far more calls than it reads: the replies waiting for it stay within the bound, the
// page is dropped, and other pages are answered all along.
TEST_F(PageTransportProgram, APageThatStopsReadingIsDroppedWithinTheBoundWhileOthersAreServed) {
    const std::size_t sockets_before = socket_descriptors(pid());
    const std::size_t memory_before = resident_bytes(pid());
    auto slow = RawPage::connect(window_.port, target(), 64 * 1024);
    ASSERT_TRUE(slow) << slow.error().render();
    const std::uint16_t slow_port = slow->connection().local_port();
    auto other = connect();
    ASSERT_TRUE(other) << other.error().render();

    // Three times the bound, unless the page is dropped first. Each batch waits for a listing of the
    // other page, which also keeps the listings under way few: what they hold is the blocking
    // pool's to bound, not the transport's.
    const int calls = static_cast<int>(3 * kHeldBound / large_reply(1).size());
    std::size_t peak = memory_before;
    int sent = 0;
    while (sent < calls && slow->send_frame(RawPage::text, listing_call(sent + 1))) {
        if (++sent % 16 == 0) {
            peak = std::max(peak, resident_bytes(pid()));
            ASSERT_TRUE((*other)->send(listing_call(sent)));
            auto reply = reply_text(**other, sent);
            ASSERT_TRUE(reply) << reply.error().render();
            ASSERT_TRUE(*reply == large_reply(sent)) << "the other page's reply is whole: " << reply->size() << " bytes";
        }
    }
    const bool dropped = poll_until(
        [&] {
            peak = std::max(peak, resident_bytes(pid()));
            return server_end(window_.port, slow_port).value_or(framework::testing::ServerEnd{}).state != "01";
        },
        60s);
    std::printf("%d of %d calls of %zu bytes sent unread: resident %zu -> peak %zu MiB\n", sent, calls,
                large_reply(1).size(), memory_before >> 20, peak >> 20);
    EXPECT_TRUE(dropped) << "the program still holds the page's connection";
    EXPECT_LT(sent, calls) << "the page was dropped before all its calls were sent";
    // The replies' texts are built and copied on their way, and the allocator keeps some of what
    // they free: what may wait and as much again, against the three times that would all be held.
    EXPECT_LT(peak, memory_before + 2 * kHeldBound) << "what waits for the page stays within the bound";
    // Once the page is dropped the memory goes back to the system, not only to the allocator.
    EXPECT_TRUE(poll_until([&] { return resident_bytes(pid()) < memory_before + kHeldBound / 4; }, 10s))
        << "resident " << (resident_bytes(pid()) >> 20) << " MiB after the page was dropped";
    ASSERT_TRUE((*other)->send(call_text(1, "get_app_locale")));
    EXPECT_EQ(reply_text(**other, 1).value_or("none"), small_reply(1));

    slow->connection().close();
    expect_sockets_back_to(sockets_before + 1); // the other page
    expect_a_new_page_answered();
}

// The program is stopped while a page that reads nothing has replies under way and waiting: the
// page does not hold it up.
TEST_F(PageTransportProgram, TheProgramStopsCleanlyWhileAPageReadsNothing) {
    auto page = RawPage::connect(window_.port, target(), 64 * 1024);
    ASSERT_TRUE(page) << page.error().render();
    for (int id = 1; id <= kPending; ++id) ASSERT_TRUE(page->send_frame(RawPage::text, listing_call(id)));
    ASSERT_TRUE(poll_until([&] { return page->unread_bytes() > 0; }, 30s)) << "a reply is under way";
    stop();
}

// What a page does while its replies are being written, and what it must see of them.
enum class MidReply { Ping, CloseFrame, UnmaskedFrame, Reset, CloseUnread };

struct HostileCase {
    const char* name;
    MidReply act;
};

class PageTransportMidReply : public PageTransportProgram, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(PageTransportMidReply, TheRepliesStayWholeAndTheProgramLetsGoOfThePage) {
    const std::size_t sockets_before = socket_descriptors(pid());
    auto page = RawPage::connect(window_.port, target(), 64 * 1024);
    ASSERT_TRUE(page) << page.error().render();
    for (int id = 1; id <= kPending; ++id) ASSERT_TRUE(page->send_frame(RawPage::text, listing_call(id)));
    // More than the events a page gets unasked (a few hundred bytes each), which may come first.
    constexpr std::size_t kBeyondEvents = 16 * 1024;
    ASSERT_TRUE(poll_until([&] { return page->unread_bytes() > kBeyondEvents; }, 30s)) << "a reply is under way";

    // Frames until a control frame or until every reply came: each reply whole. They may come in
    // any order, since the listings run on the blocking pool.
    std::set<int> replied;
    const auto read_replies = [&]() -> Result<std::optional<RawPage::Frame>> {
        while (replied.size() < static_cast<std::size_t>(kPending)) {
            auto frame = TRY(page->read_frame(30s));
            if (frame.opcode != RawPage::text) return frame;
            if (is_event(frame.payload)) continue;
            const int id = TRY(parse_json(frame.payload)).value("id", 0);
            if (frame.payload != large_reply(id) || !replied.insert(id).second)
                return fail("reply " + std::to_string(id) + " is not whole or came twice: " +
                            std::to_string(frame.payload.size()) + " bytes: " + frame.payload.substr(0, 80));
        }
        return std::nullopt;
    };
    switch (GetParam().act) {
    case MidReply::Ping: {
        ASSERT_TRUE(page->send_frame(RawPage::ping, "mid-reply"));
        auto control = read_replies();
        ASSERT_TRUE(control) << control.error().render();
        ASSERT_TRUE(control->has_value()) << "a pong";
        EXPECT_EQ((*control)->opcode, RawPage::pong);
        EXPECT_EQ((*control)->payload, "mid-reply");
        auto rest = read_replies();
        ASSERT_TRUE(rest) << rest.error().render();
        EXPECT_FALSE(rest->has_value()) << "one pong, then the rest of the replies";
        ASSERT_TRUE(page->send_frame(RawPage::text, call_text(kPending + 1, "get_app_locale")));
        Result<RawPage::Frame> last = page->read_frame(30s);
        while (last && is_event(last->payload)) last = page->read_frame(30s);
        ASSERT_TRUE(last) << last.error().render();
        EXPECT_EQ(last->payload, small_reply(kPending + 1));
        page->connection().close();
        break;
    }
    case MidReply::CloseFrame:
    case MidReply::UnmaskedFrame: {
        const bool close = GetParam().act == MidReply::CloseFrame;
        ASSERT_TRUE(close ? page->send_frame(RawPage::close_frame, "\x03\xe8") // 1000
                          : page->send_frame(RawPage::text, call_text(99, "get_app_locale"), false));
        auto control = read_replies();
        ASSERT_TRUE(control) << control.error().render();
        ASSERT_TRUE(control->has_value()) << "a close frame";
        EXPECT_EQ((*control)->opcode, RawPage::close_frame);
        EXPECT_EQ((*control)->payload.substr(0, 2), close ? "\x03\xe8" : "\x03\xea") << "1000, or 1002 for the bad frame";
        EXPECT_FALSE(replied.empty()) << "the reply under way was finished first";
        auto after = page->read_frame(30s);
        EXPECT_FALSE(after) << "nothing follows the close frame: opcode " << int(after ? after->opcode : 0);
        page->connection().close();
        break;
    }
    case MidReply::Reset:
        page->connection().reset();
        break;
    case MidReply::CloseUnread:
        page->connection().close();
        break;
    }
    expect_sockets_back_to(sockets_before);
    expect_a_new_page_answered();
}

INSTANTIATE_TEST_SUITE_P(Hostile, PageTransportMidReply,
                         ::testing::Values(HostileCase{"Ping", MidReply::Ping},
                                           HostileCase{"CloseFrame", MidReply::CloseFrame},
                                           HostileCase{"UnmaskedFrame", MidReply::UnmaskedFrame},
                                           HostileCase{"Reset", MidReply::Reset},
                                           HostileCase{"CloseUnread", MidReply::CloseUnread}),
                         [](const auto& info) { return std::string(info.param.name); });

// 32 pages at once, half of them getting large replies: every reply is the one a page alone gets,
// byte for byte, in frames the page's client accepts.
TEST_F(PageTransportProgram, ManyPagesAtOnceGetTheRepliesAPageAloneGets) {
    constexpr int pages = 32, rounds = 6;
    const std::size_t sockets_before = socket_descriptors(pid());
    std::vector<std::string> faults(pages);
    std::vector<std::thread> threads;
    for (int p = 0; p < pages; ++p) {
        threads.emplace_back([&, p] {
            auto page = connect();
            if (!page) {
                faults[p] = page.error().render();
                return;
            }
            const bool large = p % 2 == 0;
            for (int id = 1; id <= rounds && faults[p].empty(); ++id) {
                // Two calls at once, so that replies queue behind one another.
                const int first = 2 * id, second = 2 * id + 1;
                for (int call : {first, second})
                    if (!(*page)->send(large ? listing_call(call) : call_text(call, "get_app_locale")))
                        faults[p] = "send failed";
                auto replies = reply_texts(**page, {first, second}, 60s);
                if (!replies) {
                    faults[p] = replies.error().render();
                    continue;
                }
                for (const auto& [call, reply] : *replies) {
                    const std::string expected = large ? large_reply(call) : small_reply(call);
                    if (reply != expected)
                        faults[p] = "reply " + std::to_string(call) + " differs: " + std::to_string(reply.size()) +
                                    " bytes against " + std::to_string(expected.size());
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int p = 0; p < pages; ++p) EXPECT_EQ(faults[p], "") << "page " << p;
    expect_sockets_back_to(sockets_before);
    expect_a_new_page_answered();
}

} // namespace
} // namespace merivane::testing::page_transport_program_test
