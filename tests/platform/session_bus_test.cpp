// A bus that never answers, at the start or later in a run: what waits on it waits a bounded time.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include <fmt/format.h>

#include "platform/desktop_bus/bus_open.hpp"
#include "platform/desktop_bus/file_chooser_portal.hpp"
#include "platform/desktop_bus/login_manager.hpp"
#include "platform/desktop_bus/session_bus.hpp"
#include "support/env.hpp"
#include "testing/desktop_bus_peers.hpp"

namespace merivane::platform::desktop_bus {
namespace session_bus_cases {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What waits on a bus that does not answer ends this long after the bound at the latest, on a busy
// machine.
constexpr auto kLeeway = 1500ms;

// Calls run each on a thread of its own and timed. The fixture's peers end first, which frees a
// call still waiting on them (its connection closed or its daemon continued): a call that overran
// fails its case and is joined then.
class TimedCalls {
public:
    template <class F>
    void start(F call) {
        calls_.push_back(std::async(std::launch::async, [call = std::move(call)] {
            const auto began = Clock::now();
            call();
            return Clock::now() - began;
        }));
    }
    // How long each call took, in order of starting; nothing for one still waiting at `deadline`.
    std::vector<std::optional<Clock::duration>> taken(Clock::time_point deadline) {
        std::vector<std::optional<Clock::duration>> out;
        for (auto& call : calls_) {
            if (call.wait_until(deadline) == std::future_status::ready) out.push_back(call.get());
            else out.push_back(std::nullopt);
        }
        return out;
    }

private:
    std::vector<std::future<Clock::duration>> calls_;
};

std::string seconds_text(const std::optional<Clock::duration>& d) {
    return d ? fmt::format("{:.2f} s", std::chrono::duration<double>(*d).count()) : "still waiting";
}

template <class T>
std::string failure_of(const Result<T>& answer) {
    return answer ? std::string("answered") : answer.error().message();
}

// DBUS_SESSION_BUS_ADDRESS for the fixture's life.
class SessionAddress {
public:
    explicit SessionAddress(const std::string& address) : saved_(env::get("DBUS_SESSION_BUS_ADDRESS")) {
        env::set("DBUS_SESSION_BUS_ADDRESS", address);
    }
    ~SessionAddress() {
        if (saved_) env::set("DBUS_SESSION_BUS_ADDRESS", *saved_);
        else env::unset("DBUS_SESSION_BUS_ADDRESS");
    }

private:
    std::optional<std::string> saved_;
};

// Buses that never answer: a socket that takes connections and never writes, and a dbus-daemon
// stopped with SIGSTOP (continued at the end). The session's address names the socket.
class SilentBuses : public ::testing::Test {
protected:
    void SetUp() override {
        socket_ = MUST(testing::SilentSocket::start());
        daemon_ = MUST(testing::PrivateSessionBus::start());
        daemon_->stop_answering();
        session_.emplace(socket_->address());
    }
    void TearDown() override {
        session_.reset();
        socket_.reset();
        daemon_.reset();
    }

    std::vector<std::string> failures_; // what the calls answered, by the calls' places
    TimedCalls calls_; // joined after the peers have gone, before the answers go
    std::unique_ptr<testing::SilentSocket> socket_;
    std::unique_ptr<testing::PrivateSessionBus> daemon_;
    std::optional<SessionAddress> session_;
};

// The session's try and every open of a connection give up within the bound, each with its reason,
// a caller waiting on the try in progress too; the try's answer is kept, and a later caller has it
// at once. All at once: the bound passes once for all.
TEST_F(SilentBuses, TheTryAndEveryOpenEndWithinTheBound) {
    struct Case {
        std::string what;
        std::string expected;
        std::function<std::string()> call; // its failure's text
    };
    const std::string no_session_bus = fmt::format("no session bus: nothing answers at {} (no answer within 2 s)", socket_->address());
    const std::string no_connection = "cannot connect to the session bus: no answer within 2 s";
    std::vector<Case> cases{{"the try", no_session_bus, [] { return failure_of(session_bus_address()); }},
                            {"a second caller of the try", no_session_bus, [] { return failure_of(session_bus_address()); }}};
    for (const auto& [peer, address] : {std::pair{"the socket", socket_->address()}, std::pair{"the stopped daemon", daemon_->address()}}) {
        cases.push_back({fmt::format("SessionBus::connect to {}", peer), no_connection,
                         [address] { return failure_of(SessionBus::connect(address)); }});
        cases.push_back({fmt::format("BusMonitor::start on {}", peer), no_connection, [address] {
                             return failure_of(BusMonitor::start(address, {"type='signal'"}, [](const MonitoredMessage&) {}));
                         }});
        cases.push_back({fmt::format("login_can on {}", peer), "cannot connect to the system bus: no answer within 2 s",
                         [address] { return failure_of(login_can(address, LoginAction::Reboot)); }});
    }
    failures_.resize(cases.size());
    const auto began = Clock::now();
    for (std::size_t i = 0; i < cases.size(); ++i)
        calls_.start([this, i, call = cases[i].call] { failures_[i] = call(); });
    const auto taken = calls_.taken(began + kBusOpenLimit + kLeeway);
    for (std::size_t i = 0; i < taken.size(); ++i)
        EXPECT_TRUE(taken[i] && *taken[i] <= kBusOpenLimit + kLeeway) << cases[i].what << ": " << seconds_text(taken[i]);
    if (::testing::Test::HasFailure()) return; // the answers are read once the calls have ended
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(failures_[i], cases[i].expected) << cases[i].what;
    EXPECT_GE(socket_->accepted(), 4u) << "each open reached the socket";

    const auto again = Clock::now();
    auto kept = session_bus_address();
    EXPECT_LT(Clock::now() - again, 500ms) << "the kept answer";
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().message(), no_session_bus);
}

// A bus that stops answering during the run: what a closing window or tab asks of it (an
// unsubscription, a chooser's close) is sent and not waited for, and the connection's end does not
// wait for the bus either.
TEST(BusThatStopsAnswering, UnsubscribingAndClosingAChooserDoNotWait) {
    auto daemon = MUST(testing::PrivateSessionBus::start());
    auto portal_peer = MUST(testing::FileChooserPortalPeer::start(daemon->address()));
    auto bus = MUST(SessionBus::connect(daemon->address()));
    auto portal = MUST(FileChooserPortal::connect(bus));
    const unsigned id = bus->subscribe("org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request", "Response", nullptr,
                                       [](const std::string&, const std::string&, GVariant*) {});
    ASSERT_NE(id, 0u);
    daemon->stop_answering();
    TimedCalls calls;
    const auto began = Clock::now();
    calls.start([&] { bus->unsubscribe(id); });
    calls.start([&] { portal->close("/org/freedesktop/portal/desktop/request/1_1/merivane1"); });
    auto taken = calls.taken(began + 10s);
    if (!taken[0] || !taken[1]) {
        daemon->answer_again();
        FAIL() << "a call still waits on the stopped bus";
    }
    TimedCalls ends;
    ends.start([&] {
        portal.reset();
        bus.reset();
    });
    taken.push_back(ends.taken(Clock::now() + 10s)[0]);
    daemon->answer_again();
    const char* what[] = {"unsubscribe", "the chooser's close", "the connection's end"};
    for (std::size_t i = 0; i < taken.size(); ++i)
        EXPECT_TRUE(taken[i] && *taken[i] < 500ms) << what[i] << ": " << seconds_text(taken[i]);
}

} // namespace session_bus_cases
} // namespace merivane::platform::desktop_bus
