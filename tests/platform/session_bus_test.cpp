// A bus that never answers, at the start or later in a run: what waits on it waits a bounded time.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <variant>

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

enum class Silence { SocketThatNeverWrites, StoppedDaemon };

// A bus that never answers: a socket that takes connections and never writes, or a dbus-daemon
// stopped with SIGSTOP (continued at the end).
class SilentBus : public ::testing::TestWithParam<Silence> {
protected:
    void SetUp() override {
        if (GetParam() == Silence::SocketThatNeverWrites) {
            auto socket = MUST(testing::SilentSocket::start());
            address_ = socket->address();
            peer_ = std::move(socket);
        } else {
            auto daemon = MUST(testing::PrivateSessionBus::start());
            daemon->stop_answering();
            address_ = daemon->address();
            peer_ = std::move(daemon);
        }
        session_.emplace(address_);
    }
    void TearDown() override {
        session_.reset();
        peer_ = std::monostate{};
    }

    std::vector<std::string> failures_ = std::vector<std::string>(5); // what the calls answered
    TimedCalls calls_; // joined after the peer has gone, before the answers go
    std::string address_;
    std::variant<std::monostate, std::unique_ptr<testing::SilentSocket>, std::unique_ptr<testing::PrivateSessionBus>> peer_;
    std::optional<SessionAddress> session_;
};

// The session's try and every open of a connection give up within the bound, each with its reason,
// callers waiting on a try in progress too; the try's answer is kept, and a later caller has it at
// once.
TEST_P(SilentBus, TheTryAndEveryOpenEndWithinTheBound) {
    auto& failures = failures_;
    const auto began = Clock::now();
    calls_.start([&] { failures[0] = session_bus_address().error().message(); });
    calls_.start([&] { failures[1] = session_bus_address().error().message(); });
    calls_.start([&] { failures[2] = SessionBus::connect(address_).error().message(); });
    calls_.start([&] { failures[3] = BusMonitor::start(address_, {"type='signal'"}, [](const MonitoredMessage&) {}).error().message(); });
    calls_.start([&] { failures[4] = login_can(address_, LoginAction::Reboot).error().message(); });
    const auto taken = calls_.taken(began + kBusOpenLimit + kLeeway);
    const char* what[] = {"the try", "a second caller of the try", "SessionBus::connect", "BusMonitor::start", "login_can"};
    for (std::size_t i = 0; i < taken.size(); ++i)
        EXPECT_TRUE(taken[i] && *taken[i] <= kBusOpenLimit + kLeeway) << what[i] << ": " << seconds_text(taken[i]);
    if (::testing::Test::HasFailure()) return; // the answers are read once the calls have ended

    const std::string unanswered = fmt::format("no session bus: nothing answers at {} (no answer within 2 s)", address_);
    EXPECT_EQ(failures[0], unanswered);
    EXPECT_EQ(failures[1], unanswered);
    EXPECT_EQ(failures[2], "cannot connect to the session bus: no answer within 2 s");
    EXPECT_EQ(failures[3], "cannot connect to the session bus: no answer within 2 s");
    EXPECT_EQ(failures[4], "cannot connect to the system bus: no answer within 2 s");
    if (auto* socket = std::get_if<std::unique_ptr<testing::SilentSocket>>(&peer_)) {
        EXPECT_GE((*socket)->accepted(), 4u) << "each open reached the socket";
    }

    const auto again = Clock::now();
    auto kept = session_bus_address();
    EXPECT_LT(Clock::now() - again, 500ms) << "the kept answer";
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().message(), unanswered);
}

INSTANTIATE_TEST_SUITE_P(Silences, SilentBus, ::testing::Values(Silence::SocketThatNeverWrites, Silence::StoppedDaemon),
                         [](const auto& info) {
                             return info.param == Silence::SocketThatNeverWrites ? std::string("SocketThatNeverWrites")
                                                                                 : std::string("StoppedDaemon");
                         });

// A bus that stops answering during the run: what a closing window or tab asks of it (an
// unsubscription, a chooser's close) is sent and not waited for.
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
    const auto taken = calls.taken(began + 10s);
    daemon->answer_again();
    EXPECT_TRUE(taken[0] && *taken[0] < 500ms) << "unsubscribe: " << seconds_text(taken[0]);
    EXPECT_TRUE(taken[1] && *taken[1] < 500ms) << "the chooser's close: " << seconds_text(taken[1]);
}

} // namespace session_bus_cases
} // namespace merivane::platform::desktop_bus
