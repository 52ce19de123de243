/*
 * Checks how the system's notifications are silenced and later given back, from single verified
 * writes up to the controller that follows display mode changes. Most tests run against fake
 * settings held in one DndSystem, which can delay or refuse writes, and a record file in a
 * temporary folder. An enable reads the current state, records its released form and then writes;
 * a restore writes the record back and clears it; a recovery does the same for a record left by an
 * earlier run. The tests at the end use the real GSettings store, first with a key file and then
 * without a session bus.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/dialogs/file_dialog.hpp"
#include "platform/registry/registry.hpp"
#include "platform/shell/file_open_dialog.hpp"
#include "platform/toasts/toasts.hpp"
#include "plugins/window/do_not_disturb/controller.hpp"
#include "plugins/window/do_not_disturb/notification_access.hpp"
#include "plugins/window/do_not_disturb/original_state.hpp"
#include "support/env.hpp"
#include "support/files.hpp"
#include "testing/log_capture.hpp"
#include "window_fixture.hpp"

namespace merivane::window::testing {
namespace {

using merivane::testing::LogCapture;
namespace win = platform::win;

// A setting the system takes only at the n-th read after a write (0: never); failures on demand.
template <class T>
struct FakeSetting {
    // What a read returns. A write goes to pending first and reaches value during a later read.
    T value{};
    T pending{};
    int takes_at_read = 1;
    int reads_since_write = 0;
    int reads = 0;
    int writes = 0;
    bool has_pending = false;
    bool fail_reads = false;
    // Counted over the life of the setting, from 1, so the default 0 matches no write. A test that
    // wants the next write to fail sets it to writes + 1.
    int fail_write_number = 0; // the n-th write fails

    Result<T> read() {
        // Counted before the failure check, so refused reads show up in the number too.
        ++reads;
        if (fail_reads) return fail(win::system_error(win::kEFail, "read refused"));
        // With takes_at_read at 3, the first two reads after a write return the old value and the
        // third returns the new one. With 0 the condition stops early and the write stays pending
        // for good.
        if (has_pending && takes_at_read > 0 && ++reads_since_write >= takes_at_read) {
            value = pending;
            has_pending = false;
        }
        return value;
    }
    Result<> write(const T& v) {
        ++writes;
        // A refused write leaves value and pending as they were, so an earlier write can still
        // take effect.
        if (writes == fail_write_number) return fail(win::system_error(0x80070005, "Access is denied."));
        // Callers write again between reads. If each repeat reset the count, a setting that takes
        // at read 3 would never get past 1.
        if (!has_pending) reads_since_write = 0; // counted from the first of repeated writes
        pending = v;
        has_pending = true;
        return {};
    }
};

// Outlives the fake settings objects, which are created anew at each load and hold just a
// reference to it. The quiet hours class is missing by default, so a test uses the flag unless it
// says otherwise.
struct DndSystem {
    FakeSetting<bool> flag;
    FakeSetting<std::string> profile;
    bool quiet_hours_missing = true;
};

class FakeNotifications final : public win::NotificationsSettings {
public:
    explicit FakeNotifications(DndSystem& s) : s_(s) {}
    Result<bool> read_do_not_disturb() override { return s_.flag.read(); }
    Result<> write_do_not_disturb(bool enabled) override { return s_.flag.write(enabled); }

private:
    DndSystem& s_;
};

class FakeQuietHours final : public win::QuietHoursSettings {
public:
    explicit FakeQuietHours(DndSystem& s) : s_(s) {}
    Result<std::string> read_profile() override { return s_.profile.read(); }
    Result<> write_profile(const std::string& p) override { return s_.profile.write(p); }

private:
    DndSystem& s_;
};

class DndTest : public WindowGroupTest {
public:
    void SetUp() override {
        WindowGroupTest::SetUp();
        // The process id keeps test processes that run at the same time out of each other's
        // record.
        folder = std::filesystem::temp_directory_path() / ("mv-dnd-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        auto env = *g.env();
        env.local_data_folder = [this]() -> Result<std::filesystem::path> { return folder; };
        g.environment->set(env);
        // The fake system's settings, through a controller of its own.
        dnd = std::make_shared<DoNotDisturb>(NotificationAccess{
            .settings = win::NotificationSettingsSource(
                [this]() -> Result<std::unique_ptr<win::NotificationsSettings>> { return std::make_unique<FakeNotifications>(sys); },
                [this]() -> Result<std::unique_ptr<win::QuietHoursSettings>> {
                    if (sys.quiet_hours_missing) return fail(win::system_error(win::kClassNotRegistered, "Class not registered"));
                    return std::make_unique<FakeQuietHours>(sys);
                }),
            .pause = dnd->original().access.pause,
            .environment = g.environment});
    }
    void TearDown() override {
        std::filesystem::remove_all(folder);
        WindowGroupTest::TearDown();
    }
    std::filesystem::path record() const { return folder / "do-not-disturb-original-state"; }
    // Gives nothing when the file can't be read, so a missing record compares unequal to an empty
    // one.
    std::optional<std::string> record_on_disk() const {
        auto text = files::read_text(record());
        if (!text) return std::nullopt;
        return *text;
    }

    DndSystem sys;
    std::filesystem::path folder;
};

// ---- verification of writes ----

struct SettleCase {
    // Also becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores and wants no duplicates.
    const char* name;
    int takes_at_read;
    int fail_write_number;
    bool ok;
    int reads;
    std::size_t pauses;
    const char* log; // expected line, or "" for none
};

// GoogleTest finds this by the argument's type and prints the name in place of the raw bytes of
// the struct.
void PrintTo(const SettleCase& c, std::ostream* os) { *os << c.name; }

class SettleTest : public DndTest, public ::testing::WithParamInterface<SettleCase> {};

TEST_P(SettleTest, WritesAreReadBackAndRepeatedABoundedNumberOfTimes) {
    const auto& c = GetParam();
    LogCapture log;
    // Both knobs are set before the write, so they govern the first attempt as well as the
    // repeats.
    sys.flag.takes_at_read = c.takes_at_read;
    sys.flag.fail_write_number = c.fail_write_number;
    auto outcome = apply_do_not_disturb(true, dnd->original().access);
    EXPECT_EQ(outcome.has_value(), c.ok);
    if (!c.ok) {
        EXPECT_EQ(outcome.error(), (types::Error{200, "Failed to change system notifications state"}));
    }
    EXPECT_EQ(sys.flag.reads, c.reads);
    EXPECT_EQ(pauses.size(), c.pauses);
    for (auto p : pauses) EXPECT_EQ(p, std::chrono::milliseconds(250));
    if (*c.log) {
        EXPECT_TRUE(log.contains(c.log)) << c.log;
    }
    // A write that is confirmed by its first read must not log anything from settle.
    if (c.ok && c.takes_at_read == 1) {
        EXPECT_FALSE(log.contains("[settle]"));
    }
}

// Each attempt is a write and a read, with a pause before the next attempt and none after the
// last, so 8 reads go with 7 pauses. In the last case the third write fails: two attempts have
// each been read and paused after, which gives 2 and 2.
std::vector<SettleTest::ParamType> settle_test_writes() {
    return {SettleCase{"at_once", 1, 0, true, 1, 0, ""},
            SettleCase{"third_read", 3, 0, true, 3, 2, "warning [settle] system applied the write only on read 3 of 8"},
            SettleCase{"never", 0, 0, false, 8, 7,
                       "error [settle] System did not apply the write after 8 reads. expected=true, actual=false"},
            SettleCase{"repeated_write_fails", 0, 3, false, 2, 2,
                       "error [apply_do_not_disturb] failed to set enabled=true: Access is denied. (HRESULT 0x80070005)"}};
}
INSTANTIATE_TEST_SUITE_P(Writes, SettleTest, ::testing::ValuesIn(settle_test_writes()),
    [](const auto& info) { return std::string(info.param.name); });

// The profile functions have no fallback to the flag. Without the class, reading gives code 201
// and writing code 200.
TEST_F(DndTest, MissingQuietHoursClassIsAReadFailure) {
    LogCapture log;
    EXPECT_EQ(read_focus_assist_profile(dnd->original().access).error().code(), 201);
    EXPECT_TRUE(log.contains("error [create_quiet_hours_settings] CoCreateInstance failed: Class not registered (HRESULT 0x80040154)"));
    EXPECT_EQ(set_focus_assist_profile(std::string(kProfileAlarmsOnly), dnd->original().access).error().code(), 200);
}

// ---- the original state ----

TEST_F(DndTest, EnableCapturesTheReleasedFormOnDiskThenSilencesAndRestoreGivesItBack) {
    ASSERT_TRUE(enable_do_not_disturb(dnd->original()));
    EXPECT_TRUE(sys.flag.value);
    // The record for a flag that was off is "0"; for quiet hours it is the profile's name. The
    // text therefore also tells which setting has to be restored.
    EXPECT_EQ(record_on_disk(), std::optional<std::string>("0"));
    EXPECT_EQ(recorded_original_state(dnd->original()), std::optional<OriginalState>(DoNotDisturbState{false}));
    // The second enable finds a state recorded already and must not capture again, because the
    // system is silent by now and that is not what the user had. The one extra read confirms its
    // write.
    const int reads = sys.flag.reads;
    ASSERT_TRUE(enable_do_not_disturb(dnd->original()));
    EXPECT_EQ(sys.flag.reads, reads + 1) << "re-applied and verified, not read for a capture";
    ASSERT_TRUE(restore_do_not_disturb(dnd->original()));
    EXPECT_FALSE(sys.flag.value);
    EXPECT_FALSE(std::filesystem::exists(record()));
    EXPECT_EQ(recorded_original_state(dnd->original()), std::nullopt);
    const int writes = sys.flag.writes;
    ASSERT_TRUE(restore_do_not_disturb(dnd->original())) << "nothing recorded";
    EXPECT_EQ(sys.flag.writes, writes);
}

// Nothing is recorded when the system was silent before, so the restore has nothing to undo and
// the user's own silence stays.
TEST_F(DndTest, AnAlreadySilentSystemIsLeftAlone) {
    sys.flag.value = true;
    ASSERT_TRUE(enable_do_not_disturb(dnd->original()));
    EXPECT_EQ(sys.flag.writes, 0);
    EXPECT_FALSE(std::filesystem::exists(record()));
    ASSERT_TRUE(restore_do_not_disturb(dnd->original()));
    EXPECT_TRUE(sys.flag.value);
}

// The custom profile is not what comes back: the record holds the unrestricted one, and the
// restore writes that. With a usable profile the flag is not written at all.
TEST_F(DndTest, QuietHoursProfilesAreCapturedAsTheUnrestrictedOne) {
    sys.quiet_hours_missing = false;
    sys.profile.value = "Contoso.CustomProfile";
    ASSERT_TRUE(enable_do_not_disturb(dnd->original()));
    EXPECT_EQ(sys.profile.value, kProfileAlarmsOnly);
    EXPECT_EQ(record_on_disk(), std::optional<std::string>(std::string(kProfileUnrestricted)));
    ASSERT_TRUE(restore_do_not_disturb(dnd->original()));
    EXPECT_EQ(sys.profile.value, kProfileUnrestricted);
    EXPECT_EQ(sys.flag.writes, 0);
}

// Here the quiet hours class exists but its profile was left unset, and the enable must treat that
// like a missing class and use the flag.
TEST_F(DndTest, EmptyProfileFallsBackToTheFlag) {
    sys.quiet_hours_missing = false;
    ASSERT_TRUE(enable_do_not_disturb(dnd->original()));
    EXPECT_TRUE(sys.flag.value);
    EXPECT_EQ(recorded_original_state(dnd->original()), std::optional<OriginalState>(DoNotDisturbState{false}));
}

// The record has to be on disk before the first write; otherwise a crash after it would leave the
// system silent with nothing to restore from.
TEST_F(DndTest, NoRecordOnDiskMeansTheSystemIsNotTouched) {
    auto env = *g.env();
    env.local_data_folder = []() -> Result<std::filesystem::path> { return fail("no local data folder"); };
    g.environment->set(env);
    EXPECT_EQ(enable_do_not_disturb(dnd->original()).error(), (types::Error{202, "Failed to persist system notifications state"}));
    EXPECT_EQ(sys.flag.writes, 0);
    // The folder still fails as well, yet the code is now 201 and not 202, so the state is read
    // before it is persisted.
    sys.flag.fail_reads = true;
    EXPECT_EQ(enable_do_not_disturb(dnd->original()).error().code(), 201);
}

TEST_F(DndTest, FailedRestoreTriesTheOtherSettingAndKeepsTheRecordWhenBothFail) {
    ASSERT_TRUE(enable_do_not_disturb(dnd->original()));
    // Makes the restore's first write fail. The other setting is missing, so the second way fails
    // too, and the record must stay both on disk and in memory for a later attempt.
    sys.flag.fail_write_number = sys.flag.writes + 1;
    sys.quiet_hours_missing = true;
    LogCapture log;
    EXPECT_EQ(restore_do_not_disturb(dnd->original()).error().code(), 200);
    EXPECT_TRUE(log.contains("warning [apply_original] failed to restore DoNotDisturb(false) as captured:"));
    EXPECT_EQ(record_on_disk(), std::optional<std::string>("0"));
    EXPECT_TRUE(recorded_original_state(dnd->original()).has_value());
}

struct RecoveryCase {
    const char* name;
    // Text of the record file and of the older registry value; nothing means that the source
    // doesn't exist. The file wins unless it is empty.
    std::optional<std::string> file;
    std::optional<std::string> legacy;
    std::optional<bool> flag_after; // nothing: the system untouched
    bool suppressed_warning;
};

void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

class RecoveryTest : public DndTest, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(RecoveryTest, AnEarlierRunsRecordIsGivenBackAndCleared) {
    const auto& c = GetParam();
    LogCapture log;
    // The flag starts silent, as a run that ended without a restore would leave it.
    sys.flag.value = true;
    if (c.file) {
        std::filesystem::create_directories(folder);
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the recovery reads it.
        std::ofstream(record()) << *c.file;
    }
    if (c.legacy) {
        auto& reg = *dnd->original().access.registry;
        ASSERT_TRUE(reg.create_key(kDndLegacyKey));
        ASSERT_TRUE(reg.set_string(kDndLegacyKey, kDndLegacyValue, *c.legacy));
    }
    recover_unrestored_state(dnd->original().access);
    if (c.flag_after) {
        EXPECT_EQ(sys.flag.value, *c.flag_after);
        // Both places are cleared, whichever of them held the record; a leftover would be given
        // back again at the next start.
        EXPECT_FALSE(std::filesystem::exists(record()));
        EXPECT_EQ(dnd->original().access.registry->value(kDndLegacyKey, kDndLegacyValue), std::nullopt);
    } else {
        EXPECT_EQ(sys.flag.writes, 0);
    }
    EXPECT_EQ(log.contains("[restorable_state] persisted state is suppressed; restoring a released one"),
              c.suppressed_warning);
    EXPECT_EQ(recorded_original_state(dnd->original()), std::nullopt) << "the recovery does not record";
}

// Spaces and line ends around the value are ignored. A recorded "1" would mean restoring silence,
// so it is replaced by the released state with a warning, and the flag ends up false in each case
// that has a record.
std::vector<RecoveryTest::ParamType> recovery_test_records() {
    return {RecoveryCase{"released_flag", "0", std::nullopt, false, false},
            RecoveryCase{"silent_flag_with_spaces", " 1\n", std::nullopt, false, true},
            RecoveryCase{"empty_file_uses_the_registry", "", "0", false, false},
            RecoveryCase{"registry_only", std::nullopt, " 1", false, true},
            RecoveryCase{"nothing", std::nullopt, std::nullopt, std::nullopt, false}};
}
INSTANTIATE_TEST_SUITE_P(Records, RecoveryTest, ::testing::ValuesIn(recovery_test_records()),
    [](const auto& info) { return std::string(info.param.name); });

// The record is about the flag, so the flag is silenced even though quiet hours are available
// here. The profile is not read once, which shows that no new capture took place.
TEST_F(DndTest, ARecordFoundAtTheFirstEnableIsAdoptedNotOverwritten) {
    sys.quiet_hours_missing = false;
    sys.profile.value = std::string(kProfileUnrestricted);
    std::filesystem::create_directories(folder);
    std::ofstream(record()) << "0";
    ASSERT_TRUE(enable_do_not_disturb(dnd->original()));
    EXPECT_EQ(recorded_original_state(dnd->original()), std::optional<OriginalState>(DoNotDisturbState{false}));
    EXPECT_TRUE(sys.flag.value) << "silenced by the kind of the adopted record";
    EXPECT_EQ(sys.profile.reads, 0);
    EXPECT_EQ(record_on_disk(), std::optional<std::string>("0"));
}

// ---- the controller ----

struct TransitionCase {
    const char* name;
    std::vector<DisplayChange> changes;
    bool flag_after;
    int enables; // writes of "true"
};

void PrintTo(const TransitionCase& c, std::ostream* os) { *os << c.name; }

class ControllerTest : public DndTest, public ::testing::WithParamInterface<TransitionCase> {};

const DisplayChange kFull = DisplayModeChange{DisplayMode::Fullscreen};
const DisplayChange kWin = DisplayModeChange{DisplayMode::Windowed};

// The flag is compared right after each change, so the fixture must run the controller's work
// before set_display_mode returns. A step counts as an enable when it turns the flag from false to
// true.
TEST_P(ControllerTest, OnlyChangesOfTheEffectiveModeReachTheSystem) {
    const auto& c = GetParam();
    int enables = 0;
    for (const auto& change : c.changes) {
        const bool before = sys.flag.value;
        dnd->set_display_mode(change);
        if (!before && sys.flag.value) ++enables;
    }
    EXPECT_EQ(sys.flag.value, c.flag_after);
    EXPECT_EQ(enables, c.enables);
}

// The effective mode is fullscreen only while the display is unfolded. In the fourth case the
// steps give true, false, true and so two enables; a fullscreen change while folded is remembered
// and acts at the unfold.
std::vector<ControllerTest::ParamType> controller_test_transitions() {
    return {TransitionCase{"fullscreen", {kFull}, true, 1},
            TransitionCase{"same_mode_twice", {kFull, kFull}, true, 1},
            TransitionCase{"back_to_windowed", {kFull, kWin}, false, 1},
            TransitionCase{"fold_restores_unfold_silences", {kFull, DisplayFolded{}, DisplayUnfolded{}}, true, 2},
            TransitionCase{"fullscreen_while_folded_waits", {DisplayFolded{}, kFull}, false, 0},
            TransitionCase{"unfold_after_fullscreen_while_folded", {DisplayFolded{}, kFull, DisplayUnfolded{}}, true, 1},
            TransitionCase{"fold_while_windowed", {DisplayFolded{}, DisplayUnfolded{}}, false, 0}};
}
INSTANTIATE_TEST_SUITE_P(Transitions, ControllerTest, ::testing::ValuesIn(controller_test_transitions()),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DndTest, OnlyTheNewestQueuedChangeActs) {
    std::vector<std::move_only_function<void()>> queued;
    auto env = *g.env();
    // Holds the background work back, so both changes are made before either task runs. The first
    // task then sees that a newer change exists and does nothing.
    env.spawn_blocking = [&](std::move_only_function<void()> task) { queued.push_back(std::move(task)); };
    g.environment->set(env);
    dnd->set_display_mode(kFull);
    dnd->set_display_mode(kWin);
    ASSERT_EQ(queued.size(), 2u);
    for (auto& task : queued) task();
    EXPECT_EQ(sys.flag.writes, 0) << "the enable was stale; the restore found nothing to restore";
}

// The preparing call returns a job and the second pair of parentheses runs it. On a controller
// that has silenced nothing the job writes nothing, but later enables are blocked all the same.
TEST_F(DndTest, ExitRestoreGivesBackOnlyWhatThisRunEngagedAndBlocksLaterEnables) {
    // The restore job runs where the caller puts it: here, in place.
    dnd->prepare_restore_on_exit()();
    EXPECT_EQ(sys.flag.writes, 0);
    dnd->set_display_mode(kFull);
    EXPECT_FALSE(sys.flag.value) << "no enable once the exit restore started";

    // The block belongs to the controller and not to the access it works with, so a new one over
    // the same access can enable again.
    dnd = std::make_shared<DoNotDisturb>(dnd->original().access);
    dnd->set_display_mode(kFull);
    ASSERT_TRUE(sys.flag.value);
    dnd->prepare_restore_on_exit()();
    EXPECT_FALSE(sys.flag.value);
    EXPECT_FALSE(std::filesystem::exists(record()));
}

// The silent flag and the "1" were left by an earlier run. Without the recovery first, the enable
// would take the silence for the user's own and record nothing. The two writes are false from the
// recovery and true from the enable.
TEST_F(DndTest, TheFirstChangeOfARunWaitsForTheRecovery) {
    std::filesystem::create_directories(folder);
    std::ofstream(record()) << "1";
    sys.flag.value = true;
    dnd->set_display_mode(kFull);
    // Recovered to false, then captured false and silenced again.
    EXPECT_TRUE(sys.flag.value);
    EXPECT_EQ(record_on_disk(), std::optional<std::string>("0"));
    EXPECT_GE(sys.flag.writes, 2);
}

// ---- the real setting, through GSettings' key-file back end ----

TEST(DoNotDisturbGSettings, ShowBannersIsTheFlagAndWritesAreSynced) {
    // NoSessionBusTest builds the same path again and relies on it, so the two expressions have to
    // change together.
    const auto config = std::filesystem::temp_directory_path() / ("mv-gsettings-" + std::to_string(::getpid()));
    std::filesystem::remove_all(config);
    std::filesystem::create_directories(config);
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    auto settings = win::NotificationSettingsSource{}.load_notifications_settings();
    ASSERT_TRUE(settings) << settings.error().message();
    ASSERT_TRUE(apply_do_not_disturb(true, NotificationAccess{}));
    EXPECT_EQ((*settings)->read_do_not_disturb(), true);
    auto keyfile = files::read_text(config / "glib-2.0" / "settings" / "keyfile");
    ASSERT_TRUE(keyfile) << "synced to the disk";
    // The stored key has the opposite sense: do not disturb on is show-banners=false.
    EXPECT_NE(keyfile->find("show-banners=false"), std::string::npos) << *keyfile;
    ASSERT_TRUE(apply_do_not_disturb(false, NotificationAccess{}));
    EXPECT_NE(files::read_text(config / "glib-2.0" / "settings" / "keyfile")->find("show-banners=true"), std::string::npos);
    std::filesystem::remove_all(config);
}

// Variables set (or unset) for a case, given back as they were.
class DndVariables {
public:
    // Each old value is saved just before its variable changes. Name a variable once per list: the
    // values are put back in list order, so a second entry would restore what the first one had
    // set.
    explicit DndVariables(std::vector<std::pair<const char*, std::optional<std::string>>> values) {
        for (auto& [name, value] : values) {
            saved_.emplace_back(name, env::get(name));
            if (value)
                env::set(name, *value);
            else
                env::unset(name);
        }
    }
    ~DndVariables() {
        for (auto& [name, value] : saved_) {
            if (value)
                env::set(name, *value);
            else
                env::unset(name);
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// What the process writes on its standard error while this lives, kept in `file`.
class DndStderr {
public:
    // A duplicate of the real standard error is kept so that it can be put back. Once descriptor 2
    // refers to the file, the extra descriptor is closed.
    explicit DndStderr(const std::filesystem::path& file) : file_(file), saved_(::dup(2)) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~DndStderr() { give_back(); }
    // Ends the capture before reading, so the text is complete and later output goes to the real
    // standard error again.
    std::string text() {
        give_back();
        return files::read_text(file_).value_or("");
    }

private:
    // Runs from text() and again from the destructor. The -1 marks the work as done, so the second
    // call doesn't close a descriptor number that may be in use elsewhere by then.
    void give_back() {
        if (saved_ < 0) return;
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    std::filesystem::path file_;
    int saved_;
};

// A local socket where no bus answers: each connection is counted and closed at once.
class DndSilentSocket {
public:
    explicit DndSilentSocket(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un at{};
        // The zeroed structure and the copy of at most size - 1 bytes keep the path terminated.
        at.sun_family = AF_UNIX;
        std::strncpy(at.sun_path, path.c_str(), sizeof(at.sun_path) - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof(at)), 0);
        EXPECT_EQ(::listen(fd_, 16), 0);
        // Started after listen, so clients can connect as soon as the constructor returns. The
        // loop ends when accept4 returns a negative value.
        thread_ = std::thread([this] {
            for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ::close(c)) ++accepted_;
        });
    }
    ~DndSilentSocket() {
        ::shutdown(fd_, SHUT_RDWR); // ends the accept
        // The join comes after the shutdown, or it would wait on a blocked accept, and before the
        // close, so the thread never uses a descriptor that is already closed.
        thread_.join();
        ::close(fd_);
    }
    int accepted() const { return accepted_; }

private:
    int fd_;
    // Atomic because the accepting thread counts while the test's thread reads.
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// NoSocket gives an address with no socket behind it; NoBusAtTheSocket gives one that accepts the
// connection and then hangs up.
enum class SessionAddress { Unset, NoSocket, NoBusAtTheSocket };

struct NoBusCase {
    const char* name;
    SessionAddress address;
};

void PrintTo(const NoBusCase& c, std::ostream* os) { *os << c.name; }

class NoSessionBusTest : public ::testing::TestWithParam<NoBusCase> {};

// A session address that leads nowhere (a stale one) is no bus, as an unset one is: every desktop
// service takes its stand-in at once on one try of the address, each says so once, and the setting
// is the stand-in's, never written through dconf to a dead bus and read back again and again.
TEST_P(NoSessionBusTest, EveryDesktopServiceTakesItsStandInAtOnce) {
    // GLib reads XDG_CONFIG_HOME once a process: the folder is the one of the case above.
    const auto root = std::filesystem::temp_directory_path() / ("mv-gsettings-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    static int run = 0; // a new address each run: an address is tried once a process
    const auto socket = root / ("bus-" + std::to_string(++run));
    const std::string address = "unix:path=" + socket.string();
    std::optional<DndSilentSocket> silent;
    if (GetParam().address == SessionAddress::NoBusAtTheSocket) silent.emplace(socket);
    const bool unset = GetParam().address == SessionAddress::Unset;
    DndVariables variables({{"DBUS_SESSION_BUS_ADDRESS", unset ? std::nullopt : std::optional<std::string>(address)},
                            {"GSETTINGS_BACKEND", std::nullopt},
                            {"XDG_CONFIG_HOME", root.string()}});
    // Compared as a prefix: for an address the message goes on with a reason in brackets, which
    // the test leaves open because it can differ between the two cases.
    const std::string no_bus =
        unset ? "no session bus: DBUS_SESSION_BUS_ADDRESS is not set" : "no session bus: nothing answers at " + address + " (";
    LogCapture log;
    std::vector<std::chrono::milliseconds> pauses;
    // Must exist before the services are built, so that whatever they print while looking for a
    // bus is caught.
    DndStderr stderr_text(root / "stderr");
    platform::toasts::Toasts toasts;
    platform::shell::FileOpenDialog dialog;
    platform::dialogs::FileChooser chooser;
    auto applied = apply_do_not_disturb(true, NotificationAccess{.pause = [&](std::chrono::milliseconds p) { pauses.push_back(p); }});
    // Taken before the checks, so that their own failure messages don't land in the captured file.
    const auto printed = stderr_text.text();

    EXPECT_TRUE(applied) << dnd_error_debug(applied.error());
    // A pause happens between repeated writes, so an empty list means that the first write was
    // confirmed at once.
    EXPECT_TRUE(pauses.empty()) << "written again " << pauses.size() << " times";
    EXPECT_EQ(printed.find("dconf"), std::string::npos) << printed;
    auto keyfile = files::read_text(root / "glib-2.0" / "settings" / "keyfile");
    EXPECT_NE(keyfile.value_or("").find("show-banners=false"), std::string::npos) << "the stand-in's store";

    EXPECT_FALSE(toasts.on_desktop());
    EXPECT_FALSE(dialog.on_desktop());
    EXPECT_FALSE(chooser.on_desktop());
    EXPECT_EQ(log.count("[do_not_disturb] " + no_bus), 1u);
    EXPECT_EQ(log.count("[toasts] " + no_bus), 1u);
    EXPECT_TRUE(dialog.choice().starts_with("[file_open_dialog] " + no_bus)) << dialog.choice();
    EXPECT_TRUE(chooser.choice().starts_with("[file_chooser] " + no_bus)) << chooser.choice();
    if (silent) {
        // Four services were used, but the result of the first try is kept for the others, so the
        // socket sees a single connection.
        EXPECT_EQ(silent->accepted(), 1) << "the services share one try";
    }
    std::filesystem::remove_all(root);
}

std::vector<NoSessionBusTest::ParamType> no_session_bus_cases() {
    return {NoBusCase{"unset", SessionAddress::Unset}, NoBusCase{"no_socket", SessionAddress::NoSocket},
            NoBusCase{"no_bus_at_the_socket", SessionAddress::NoBusAtTheSocket}};
}
INSTANTIATE_TEST_SUITE_P(Addresses, NoSessionBusTest, ::testing::ValuesIn(no_session_bus_cases()),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace merivane::window::testing
