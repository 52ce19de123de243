#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/audio/endpoint.hpp"
#include "plugins/facilities/audio.hpp"
#include "testing/log_capture.hpp"
#include "testing/poll.hpp"
#include "facilities_fixture.hpp"

namespace merivane::facilities {
namespace {

namespace pa = platform::audio;
using Step = pa::stand_in::Step;

constexpr const char* kSpeakers = "{0.0.0.00000000}.{speakers}";

struct ScalarCase {
    float scalar;
    std::uint32_t percent;
};
// GoogleTest finds this by argument-dependent lookup and prints a failing case as "0.125 -> 13"
// instead of raw bytes.
void PrintTo(const ScalarCase& c, std::ostream* os) { *os << c.scalar << " -> " << c.percent; }

class AudioScalarToPercent : public ::testing::TestWithParam<ScalarCase> {};

TEST_P(AudioScalarToPercent, RoundsHalvesAwayFromZeroAndClamps) {
    EXPECT_EQ(scalar_to_percent(GetParam().scalar), GetParam().percent);
}

// 0.125 is exact in binary, so it gives 12.5 and tells the rounding modes apart: away from zero
// yields 13, half-to-even would yield 12. NaN needs its own case because comparisons with it are
// false, so an ordinary clamp lets it through to the integer conversion.
std::vector<AudioScalarToPercent::ParamType> audio_scalar_to_percent_scalars() {
    return {ScalarCase{0.495f, 50}, ScalarCase{0.004f, 0}, ScalarCase{1.0f, 100},
            ScalarCase{0.125f, 13}, ScalarCase{0.0f, 0}, ScalarCase{1.5f, 100},
            ScalarCase{-0.2f, 0},
            ScalarCase{std::numeric_limits<float>::quiet_NaN(), 0}};
}
INSTANTIATE_TEST_SUITE_P(Scalars, AudioScalarToPercent, ::testing::ValuesIn(audio_scalar_to_percent_scalars()));

TEST(AudioPercentToScalar, TakesAtMostAHundredPercent) {
    EXPECT_EQ(percent_to_scalar(150), 1.0f);
    EXPECT_EQ(percent_to_scalar(0), 0.0f);
    EXPECT_EQ(percent_to_scalar(30), 0.3f);
    // Whole percents must survive the trip through float. A conversion that truncated could lose
    // one wherever percent / 100 is stored slightly too low.
    for (std::uint32_t p = 0; p <= 100; ++p) EXPECT_EQ(scalar_to_percent(percent_to_scalar(p)), p);
}

class AudioCommands : public ::testing::Test {
protected:
    // The machine's audio devices as this case plays them.
    std::shared_ptr<pa::AudioSystem> system = std::make_shared<pa::AudioSystem>();
    // COM left balanced on this thread: a multi-threaded apartment can be entered afresh.
    static bool com_is_left() {
        // Entering returns S_OK only on a thread with no apartment. A leftover multi-threaded
        // entry would give S_FALSE, and a leftover single-threaded one a changed-mode error, so
        // both count as not left.
        const auto hr = pa::co_initialize_ex(pa::Apartment::MultiThreaded);
        // S_FALSE is a success too and adds to the thread's count, so it has to be balanced just
        // like S_OK.
        if (!pa::failed(hr)) pa::co_uninitialize();
        return hr == pa::kSOk;
    }
};

TEST_F(AudioCommands, VolumeAndMuteReachTheDefaultDeviceOverTheTransport) {
    auto app = testing::facilities_app();
    // Swaps the fixture's own system for the one the app holds; otherwise the device checks below
    // would look at devices the commands never touched.
    system = app->handle().state<pa::AudioSystem>();
    ASSERT_TRUE(system);
    auto full = app->call("set_volume_command", Json{{"volumePercent", 150}});
    ASSERT_TRUE(full) << full.error().dump();
    EXPECT_EQ(*full, Json(nullptr));
    EXPECT_EQ(system->device(kSpeakers)->scalar, 1.0f);
    ASSERT_TRUE(app->call("set_mute_command", Json{{"mute", true}}));
    auto state = app->call("get_audio_state_command");
    ASSERT_TRUE(state) << state.error().dump();
    // Compared as text, so key names and their order are fixed as well as the values. The
    // requested 150 reads back as 100 because it was clamped on the way in.
    EXPECT_EQ(state->dump(), R"({"volume_percent":100,"is_muted":true})");
    ASSERT_TRUE(app->call("set_volume_command", Json{{"volumePercent", 0}}));
    EXPECT_EQ(system->device(kSpeakers)->scalar, 0.0f);
}

// One injected failure: the step that fails, the result it returns, the command that runs into it,
// and the error code and message the caller must get back.
struct AudioFailureCase {
    const char* name;
    Step step;
    pa::HResult hr;
    const char* command; // "get", "volume" or "mute"
    std::int32_t code;
    const char* message;
};
void PrintTo(const AudioFailureCase& c, std::ostream* os) { *os << c.name; }

class AudioCommandFailures : public AudioCommands, public ::testing::WithParamInterface<AudioFailureCase> {};

TEST_P(AudioCommandFailures, TheFailingStepAnswersItsCodeAndComIsLeft) {
    const auto& c = GetParam();
    // The last argument limits the failure to one occurrence.
    system->fail(c.step, c.hr, 1);
    const std::string_view command = c.command;
    // Stays empty if the command succeeds, so the assertion after the branches catches a failure
    // that was swallowed.
    std::optional<types::Error> error;
    if (command == "get") {
        auto r = get_audio_state(system);
        if (!r) error = types::record_of(r.error());
    } else if (command == "volume") {
        auto r = set_audio_volume(system, 40);
        if (!r) error = types::record_of(r.error());
    } else {
        auto r = set_audio_mute(system, true);
        if (!r) error = types::record_of(r.error());
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, c.code);
    EXPECT_EQ(error->message, c.message);
    EXPECT_TRUE(com_is_left());
    // The commands ask for 40 percent and for mute, both different from the starting state, so a
    // write that slipped through before the error would show here.
    EXPECT_EQ(*system->device(kSpeakers), (pa::stand_in::Device{0.5f, false}) ) << "a failed call changed nothing";
}

// Steps 202 to 208 have a code each, and the message opens with the name of the call that failed.
// The three setup steps are spread over get, volume and mute, so each command is also seen failing
// before it reaches its own read or write.
std::vector<AudioCommandFailures::ParamType> audio_command_failures_steps() {
    return {AudioFailureCase{"enumerator", Step::CreateInstance, pa::kEFail, "get", 202,
                             R"(CoCreateInstance: Error { code: HRESULT(0x80004005), message: "Unspecified error" })"},
            AudioFailureCase{"no_default_device", Step::GetDefaultEndpoint, pa::kENotFound, "volume", 203,
                             R"(GetDefaultAudioEndpoint: Error { code: HRESULT(0x80070490), message: "Element not found." })"},
            AudioFailureCase{"activate", Step::Activate, pa::kENoInterface, "mute", 204,
                             R"(Activate: Error { code: HRESULT(0x80004002), message: "No such interface supported" })"},
            AudioFailureCase{"read_volume", Step::GetVolume, pa::kEFail, "get", 205,
                             R"(GetMasterVolumeLevelScalar: Error { code: HRESULT(0x80004005), message: "Unspecified error" })"},
            AudioFailureCase{"read_mute", Step::GetMute, pa::kEFail, "get", 206,
                             R"(GetMute: Error { code: HRESULT(0x80004005), message: "Unspecified error" })"},
            AudioFailureCase{"set_volume", Step::SetVolume, pa::kEFail, "volume", 207,
                             R"(SetMasterVolumeLevelScalar: Error { code: HRESULT(0x80004005), message: "Unspecified error" })"},
            AudioFailureCase{"set_mute", Step::SetMute, pa::kEFail, "mute", 208,
                             R"(SetMute: Error { code: HRESULT(0x80004005), message: "Unspecified error" })"}};
}
// Uses the case name as the test suffix, giving names such as ".../read_mute" instead of an index.
// GoogleTest requires these to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Steps, AudioCommandFailures, ::testing::ValuesIn(audio_command_failures_steps()),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioCommands, AThreadInAMultiThreadedApartmentIsRefused) {
    std::optional<types::Error> error;
    // Apartments belong to a thread, so a separate one is used and the test thread stays outside
    // COM.
    std::thread caller([&] {
        // A failed assertion here returns from the lambda only; error then stays empty and the
        // check after the join fails too.
        ASSERT_EQ(pa::co_initialize_ex(pa::Apartment::MultiThreaded), pa::kSOk);
        auto r = get_audio_state(system);
        if (!r) error = types::record_of(r.error());
        // Balances this thread's own entry. The refused one inside the command added nothing to
        // the count.
        pa::co_uninitialize();
    });
    caller.join();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 201);
    // 0x80010106 is the COM result for a thread that is already in an apartment of the other kind.
    EXPECT_EQ(error->message, "CoInitializeEx failed: HRESULT(0x80010106)");
}

TEST_F(AudioCommands, AThreadAlreadyInASingleThreadedApartmentGoesOn) {
    ASSERT_EQ(pa::co_initialize_ex(pa::Apartment::SingleThreaded), pa::kSOk);
    auto state = get_audio_state(system);
    // Done before the assertion, so an early return cannot leave the test thread in an apartment
    // for later tests.
    pa::co_uninitialize();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->volume_percent, 50u);
    // Proves the command balanced its nested entry: with one left over, the thread would still be
    // single-threaded and this would be false.
    EXPECT_TRUE(com_is_left());
}

// The flag merges notifications: the wake callback runs when the flag goes from false to true, and
// further events are absorbed until it is cleared.
TEST(AudioNotificationClient, OnlyPlaybackDefaultChangesWakeTheWorkerAndOnlyOnce) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    int wakes = 0;
    AudioDeviceNotificationClient client{flag, [&] { ++wakes; }};
    client.on_default_device_changed(pa::DataFlow::Capture);
    EXPECT_FALSE(flag->load());
    EXPECT_EQ(wakes, 0);
    client.on_default_device_changed(pa::DataFlow::Render);
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(wakes, 1);
    client.on_device_event();
    EXPECT_EQ(wakes, 1) << "the flag was already set";
    // Plays the worker's part of taking the pending change, after which the next event wakes
    // again.
    flag->store(false);
    client.on_device_event();
    EXPECT_EQ(wakes, 2);
}

// A worker whose events are collected; spawned tasks run at once on the notifying thread.
class AudioWorkerTest : public AudioCommands {
protected:
    // Emit can run on whichever thread notifies, because spawn calls the task directly; hence the
    // lock around events.
    void SetUp() override {
        worker = AudioWorker::start({.system = system,
                                     .emit = [this](const types::AudioState& s) -> Result<> {
                                         std::lock_guard lock(mutex);
                                         events.emplace_back(s.volume_percent, s.is_muted);
                                         return {};
                                     },
                                     .spawn = [](std::function<void()> task) { task(); }});
    }
    // Members are destroyed in reverse order, so events and mutex would go before worker. Stopping
    // here keeps emit from reaching them afterwards.
    void TearDown() override { worker->stop(); }
    using Seen = std::pair<std::uint32_t, bool>;
    // Returns a copy taken under the lock, so callers can search it while more events arrive.
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex);
        return events;
    }
    // Searches the whole history, not just the latest event. A state proves something only if it
    // has not occurred earlier in the same test.
    bool saw(Seen state) {
        return ::merivane::testing::poll_until([&] {
            auto all = seen();
            return std::find(all.begin(), all.end(), state) != all.end();
        });
    }

    std::shared_ptr<AudioWorker> worker;
    std::mutex mutex;
    std::vector<Seen> events;
};

TEST_F(AudioWorkerTest, EmitsTheStateAtRegistrationAndEveryCommandChange) {
    // Waiting for the first event makes sure the worker is up before the changes start.
    ASSERT_TRUE(saw({50, false}));
    ASSERT_TRUE(set_audio_volume(system, 150));
    EXPECT_TRUE(saw({100, false}));
    ASSERT_TRUE(set_audio_mute(system, true));
    EXPECT_TRUE(saw({100, true}));
    // Changes the device without going through a command, as a user would with the system's own
    // volume control.
    system->user_change(kSpeakers, {0.25f, true});
    EXPECT_TRUE(saw({25, true}));
}

TEST_F(AudioWorkerTest, ANewDefaultDeviceIsFollowedAndTheOldOneLetGo) {
    ASSERT_TRUE(saw({50, false}));
    system->add_device("headset", pa::DataFlow::Render, {0.2f, true});
    system->set_default_device(pa::DataFlow::Render, "headset");
    EXPECT_TRUE(saw({20, true}));
    // Polled because the old device's callback may be removed a little after the new state is
    // emitted.
    ASSERT_TRUE(::merivane::testing::poll_until([&] { return system->control_callbacks(kSpeakers) == 0; }));
    EXPECT_EQ(system->control_callbacks("headset"), 1u);
    // The old device's changes are no longer reported; the new one's are.
    system->user_change(kSpeakers, {0.9f, false});
    system->user_change("headset", {0.6f, false});
    // The speaker change was made first, so once 60 is seen a reported 90 would already be among
    // the events.
    EXPECT_TRUE(saw({60, false}));
    const auto all = seen();
    EXPECT_EQ(std::count(all.begin(), all.end(), Seen{90, false}), 0);
    // The default change can cause several registrations, yet a state that was emitted
    // successfully is not sent again for each of them.
    EXPECT_EQ(std::count(all.begin(), all.end(), Seen{20, true}), 1);
}

TEST_F(AudioWorkerTest, ACaptureDeviceChangeLeavesTheRegistrationAlone) {
    ASSERT_TRUE(saw({50, false}));
    // The generation moves with each registration attempt, so an unchanged value shows that none
    // took place.
    const auto generation = worker->generation();
    system->add_device("microphone", pa::DataFlow::Capture, {});
    system->set_default_device(pa::DataFlow::Capture, "microphone");
    // A playback change after it is reported through the same registration.
    system->user_change(kSpeakers, {0.7f, false});
    EXPECT_TRUE(saw({70, false}));
    EXPECT_EQ(worker->generation(), generation);
}

TEST(AudioWorkerRetry, AFailedRegistrationIsLoggedOnceAndRetried) {
    auto system = std::make_shared<pa::AudioSystem>();
    // One failure only: the first registration fails and the next one goes through.
    system->fail(Step::RegisterControlChange, pa::kEFail, 1);
    ::merivane::testing::LogCapture log;
    std::mutex mutex;
    std::vector<std::uint32_t> volumes;
    auto worker = AudioWorker::start({.system = system,
                                      .emit = [&](const types::AudioState& s) -> Result<> {
                                          std::lock_guard lock(mutex);
                                          volumes.push_back(s.volume_percent);
                                          return {};
                                      },
                                      .spawn = [](std::function<void()> task) { task(); }});
    EXPECT_TRUE(::merivane::testing::poll_until([&] {
        std::lock_guard lock(mutex);
        return !volumes.empty();
    }));
    // Stopped before the generation is read, so no further attempt can change it.
    worker->stop();
    EXPECT_TRUE(log.contains("error failed to register default volume callback: Error { code: HRESULT(0x80004005), "
                             "message: \"Unspecified error\" }"));
    EXPECT_EQ(worker->generation(), 2u) << "a failed registration, then one that held";
}

TEST(AudioWorkerRetry, AFailingEmitIsLoggedAndOfferedAgainAfterTheNextDeviceChange) {
    auto system = std::make_shared<pa::AudioSystem>();
    ::merivane::testing::LogCapture log;
    std::atomic<int> attempts{0};
    auto worker = AudioWorker::start({.system = system,
                                      .emit = [&](const types::AudioState&) -> Result<> {
                                          ++attempts;
                                          // The text given here ends up at the tail of the log
                                          // line checked below.
                                          return fail("no event registry");
                                      },
                                      .spawn = [](std::function<void()> task) { task(); }});
    // The first attempt comes from the initial registration; the device change after it is what
    // brings the second.
    ASSERT_TRUE(::merivane::testing::poll_until([&] { return attempts.load() == 1; }));
    // Same state on a new registration: offered again, because the last emit did not succeed. The
    // change is announced for each of the three roles, and the worker may register anew after each.
    system->set_default_device(pa::DataFlow::Render, kSpeakers);
    EXPECT_TRUE(::merivane::testing::poll_until([&] { return attempts.load() >= 2; })) << attempts.load();
    worker->stop();
    EXPECT_TRUE(log.contains("error [emit_audio_state] Failed to emit audio event: no event registry"));
}

struct WorkerStartCase {
    const char* name;
    Step step;
    const char* log;
};
void PrintTo(const WorkerStartCase& c, std::ostream* os) { *os << c.name; }

class AudioWorkerStartFailures : public ::testing::TestWithParam<WorkerStartCase> {};

TEST_P(AudioWorkerStartFailures, AreLoggedAndEndTheWorkerWithoutAnEvent) {
    auto system = std::make_shared<pa::AudioSystem>();
    // No count is given, unlike in the tests above, so the failure is lifted by hand before the
    // command at the end.
    system->fail(GetParam().step, pa::kEFail);
    ::merivane::testing::LogCapture log;
    std::atomic<int> emitted{0};
    auto worker = AudioWorker::start({.system = system,
                                      .emit = [&](const types::AudioState&) -> Result<> {
                                          ++emitted;
                                          return {};
                                      },
                                      .spawn = [](std::function<void()> task) { task(); }});
    // No event will come in this case, so the log line is the sign that the worker has met the
    // failure.
    EXPECT_TRUE(::merivane::testing::poll_until([&] { return log.contains(GetParam().log); })) << GetParam().log;
    worker->stop();
    EXPECT_EQ(emitted.load(), 0);
    // Zero means the worker ended before it tried to register for volume changes at all.
    EXPECT_EQ(worker->generation(), 0u);
    // The commands still work.
    system->clear_failures();
    EXPECT_TRUE(get_audio_state(system));
}

std::vector<AudioWorkerStartFailures::ParamType> audio_worker_start_failures_steps() {
    return {WorkerStartCase{"enumerator", Step::CreateInstance,
                            R"(error CoCreateInstance failed: Error { code: HRESULT(0x80004005), message: "Unspecified error" })"},
            WorkerStartCase{"notification_client", Step::RegisterNotification,
                            R"(error RegisterEndpointNotificationCallback failed: Error { code: HRESULT(0x80004005), message: "Unspecified error" })"}};
}
INSTANTIATE_TEST_SUITE_P(Steps, AudioWorkerStartFailures, ::testing::ValuesIn(audio_worker_start_failures_steps()),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace merivane::facilities
