// The file-open dialogs through a desktop portal of the test's own on a private session bus.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <fmt/format.h>

#include "platform/desktop_bus/session_bus.hpp"
#include "platform/dialogs/file_dialog.hpp"
#include "platform/shell/file_open_dialog.hpp"
#include "support/env.hpp"
#include "testing/desktop_bus_peers.hpp"
#include "testing/poll.hpp"

namespace merivane::platform::desktop_bus {
namespace desktop_portal_cases {

using namespace std::chrono_literals;
using testing::FileChooserPortalPeer;
namespace fs = std::filesystem;

class DesktopPortal : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = MUST(testing::PrivateSessionBus::start());
        portal_ = MUST(FileChooserPortalPeer::start(bus_->address()));
    }
    std::shared_ptr<SessionBus> connect() { return MUST(SessionBus::connect(bus_->address())); }

    std::unique_ptr<testing::PrivateSessionBus> bus_;
    std::unique_ptr<FileChooserPortalPeer> portal_;
};

// The CSV pick: title, filters, start folder and a single choice reach the portal; its local
// files are the answer, other locations are dropped, and one file is kept of several.
TEST_F(DesktopPortal, AnOpenDialogAsksThePortalAndAnswersItsFiles) {
    shell::FileOpenDialog dialog(connect());
    ASSERT_TRUE(dialog.on_desktop());
    portal_->answer_next({0, {"file:///tmp/a%20b.csv", "https://example.test/x.csv", "file:///tmp/c.csv"}});
    auto picked = dialog.show({.owner_label = "passwords",
                               .title = "Import passwords",
                               .start_folder = fs::path("/home/u/Documents"),
                               .multiple = false,
                               .filters = {{"CSV", "*.csv"}, {"All files", "*"}}});
    ASSERT_TRUE(picked);
    EXPECT_EQ(*picked, std::vector<fs::path>{"/tmp/a b.csv"});
    auto requests = portal_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "OpenFile");
    EXPECT_EQ(requests[0].title, "Import passwords");
    EXPECT_FALSE(requests[0].multiple);
    EXPECT_EQ(requests[0].current_folder, "/home/u/Documents");
    using Filters = std::vector<std::pair<std::string, std::vector<std::string>>>;
    EXPECT_EQ(requests[0].filters, (Filters{{"CSV", {"*.csv"}}, {"All files", {"*"}}}));
}

struct AnswerCase {
    std::string name;
    FileChooserPortalPeer::Answer answer;
    std::optional<std::vector<fs::path>> picked;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class PortalAnswers : public DesktopPortal, public ::testing::WithParamInterface<AnswerCase> {};

// Several files for the attachments; a cancel, an answer ended otherwise and an answer without a
// local file are no choice.
TEST_P(PortalAnswers, AreTheDialogsResult) {
    shell::FileOpenDialog dialog(connect());
    portal_->answer_next(GetParam().answer);
    EXPECT_EQ(dialog.show({.owner_label = "agent", .multiple = true}), GetParam().picked);
    ASSERT_EQ(portal_->requests().size(), 1u);
    EXPECT_TRUE(portal_->requests()[0].multiple);
}

// The cases come from a function: the instantiation macro compiles a list written inside it twice.
std::vector<PortalAnswers::ParamType> portal_answers_cases() {
    return {
        AnswerCase{"chosen", {0, {"file:///tmp/a", "file:///tmp/b"}}, std::vector<fs::path>{"/tmp/a", "/tmp/b"}},
        AnswerCase{"cancelled", {1, {}}, std::nullopt}, AnswerCase{"ended", {2, {}}, std::nullopt},
        AnswerCase{"remote_only", {0, {"sftp://host/a"}}, std::nullopt},
        AnswerCase{"other_host", {0, {"file://otherhost/tmp/a", "file://LocalHost/tmp/b"}}, std::vector<fs::path>{"/tmp/b"}},
        AnswerCase{"refused", {0, {"file:///tmp/a"}, true}, std::nullopt},
    };
}

INSTANTIATE_TEST_SUITE_P(Responses, PortalAnswers, ::testing::ValuesIn(portal_answers_cases()),
                         [](const auto& info) { return info.param.name; });

struct SelectionCase {
    std::string name;
    FileChooserPortalPeer::Answer answer;
    // Each selection: its path, or "error: " and the reason's text; none: cancelled.
    std::optional<std::vector<std::string>> selections;
    // The dialog's failure text, when it fails.
    std::string failure;
};
void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class PortalSelections : public DesktopPortal, public ::testing::WithParamInterface<SelectionCase> {};

// What the attachments' picker sees: every selection in order, a location that is no local file
// with the reason (a file URI of another host is not this machine's file), and a dialog that
// could not answer as a failure, while a cancel is an empty answer.
TEST_P(PortalSelections, KeepEachSelectionAndTheFailure) {
    shell::FileOpenDialog dialog(connect());
    portal_->answer_next(GetParam().answer);
    auto answer = dialog.choose({.owner_label = "agent", .multiple = true});
    if (!GetParam().failure.empty()) {
        ASSERT_FALSE(answer);
        EXPECT_NE(answer.error().render().find(GetParam().failure), std::string::npos) << answer.error().render();
        return;
    }
    ASSERT_TRUE(answer) << answer.error().render();
    ASSERT_EQ(answer->has_value(), GetParam().selections.has_value());
    if (!*answer) return;
    std::vector<std::string> seen;
    for (const auto& selection : **answer) seen.push_back(selection ? selection->string() : "error: " + selection.error().render());
    EXPECT_EQ(seen, *GetParam().selections);
}

std::vector<PortalSelections::ParamType> portal_selections_cases() {
    return {
        SelectionCase{"local", {0, {"file:///tmp/a%20b", "file://localhost/tmp/c", "file://LOCALHOST/tmp/d"}},
                      std::vector<std::string>{"/tmp/a b", "/tmp/c", "/tmp/d"}},
        SelectionCase{"other_host",
                      {0, {"file://otherhost/etc/passwd", "file:///tmp/e"}},
                      std::vector<std::string>{"error: The URI \u201cfile://otherhost/etc/passwd\u201d names a file on another host "
                                               "(\u201cotherhost\u201d)",
                                               "/tmp/e"}},
        SelectionCase{"remote",
                      {0, {"sftp://host/a"}},
                      std::vector<std::string>{"error: The URI \u201csftp://host/a\u201d is not an absolute URI using the \u201cfile\u201d scheme"}},
        SelectionCase{"cancelled", {1, {}}, std::nullopt}, SelectionCase{"nothing_chosen", {0, {}}, std::nullopt},
        SelectionCase{"ended", {2, {}}, std::nullopt, "the file chooser ended without an answer (response 2)"},
        SelectionCase{"refused", {0, {}, true}, std::nullopt, "refused by the test"},
    };
}

INSTANTIATE_TEST_SUITE_P(Responses, PortalSelections, ::testing::ValuesIn(portal_selections_cases()),
                         [](const auto& info) { return info.param.name; });

// The session's own address, where a bus answers, is the dialogs' way to the portal.
TEST_F(DesktopPortal, TheSessionsAddressLeadsToThePortal) {
    const auto saved = env::get("DBUS_SESSION_BUS_ADDRESS");
    env::set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    shell::FileOpenDialog dialog;
    dialogs::FileChooser chooser;
    if (saved)
        env::set("DBUS_SESSION_BUS_ADDRESS", *saved);
    else
        env::unset("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_TRUE(dialog.on_desktop()) << dialog.choice();
    EXPECT_TRUE(chooser.on_desktop()) << chooser.choice();
}

// A portal's huge location is named in its failure by its start only, as a bus error's text is:
// a location that is no file, a file of a huge host, and a huge path, which no system call takes.
TEST_F(DesktopPortal, AHugeLocationIsNamedByItsStartInItsFailure) {
    const std::string web = "http://a.example/" + std::string(1u << 20, 'x');
    const std::string remote = "file://" + std::string(1u << 20, 'h') + "/tmp/a";
    const std::string path = "/" + std::string(1u << 20, 'p');
    shell::FileOpenDialog dialog(connect());
    portal_->answer_next({0, {web, remote, "file://" + path}});
    auto answer = dialog.choose({.owner_label = "agent", .multiple = true});
    ASSERT_TRUE(answer) << answer.error().render().substr(0, 200);
    ASSERT_TRUE(*answer);
    ASSERT_EQ((*answer)->size(), 3u);
    std::vector<std::string> failures;
    for (const auto& selection : **answer) {
        ASSERT_FALSE(selection);
        failures.push_back(selection.error().render());
        ASSERT_LE(failures.back().size(), 2200u) << failures.back().substr(0, 100);
    }
    EXPECT_EQ(failures[0], "The URI \u201c" + web.substr(0, 1024) + "\u201d is not an absolute URI using the \u201cfile\u201d scheme");
    EXPECT_EQ(failures[1], "The URI \u201c" + remote.substr(0, 1024) + "\u201d names a file on another host (\u201c" +
                               remote.substr(7, 1024) + "\u201d)");
    EXPECT_EQ(failures[2], "The path \u201c" + path.substr(0, 1024) + "\u201d is too long (1048577 bytes; the system takes at most 4095)");
}

// A path of PATH_MAX bytes or more is refused as no local file, one byte shorter is the file; the
// pages' chooser leaves the refused one out.
TEST_F(DesktopPortal, APathTheSystemCannotTakeIsRefused) {
    const auto path_of = [](std::size_t size) { return "/tmp/" + std::string(size - 5, 'n'); };
    shell::FileOpenDialog dialog(connect());
    portal_->answer_next({0, {"file://" + path_of(4095), "file://" + path_of(4096), "file://" + path_of(4097)}});
    auto answer = dialog.choose({.owner_label = "agent", .multiple = true});
    ASSERT_TRUE(answer) << answer.error().render();
    ASSERT_TRUE(*answer);
    std::vector<std::string> seen;
    for (const auto& selection : **answer) seen.push_back(selection ? selection->string() : "error: " + selection.error().render());
    const auto refused = [&](std::size_t size) {
        return fmt::format("error: The path \u201c{}\u201d is too long ({} bytes; the system takes at most 4095)", path_of(size).substr(0, 1024),
                           size);
    };
    EXPECT_EQ(seen, (std::vector<std::string>{path_of(4095), refused(4096), refused(4097)}));

    dialogs::FileChooser chooser(connect());
    portal_->answer_next({0, {"file://" + path_of(4096), "file:///tmp/short"}});
    EXPECT_EQ(chooser.run({.mode = dialogs::FileDialogMode::OpenFiles}), std::vector<fs::path>{"/tmp/short"});
}

// The pages' chooser: save mode is SaveFile with the suggested name; a folder pick asks for one.
TEST_F(DesktopPortal, ThePagesChooserSavesAndPicksFolders) {
    dialogs::FileChooser chooser(connect());
    ASSERT_TRUE(chooser.on_desktop());
    portal_->answer_next({0, {"file:///tmp/out.txt"}});
    portal_->answer_next({0, {"file:///tmp/folder"}});
    EXPECT_EQ(chooser.run({.mode = dialogs::FileDialogMode::Save,
                           .suggested_name = "out.txt",
                           .title = "Save",
                           .filters = {{"Supported files", {"*.txt", "image/png"}}, {"All files", {"*"}}}}),
              std::vector<fs::path>{"/tmp/out.txt"});
    EXPECT_EQ(chooser.run({.mode = dialogs::FileDialogMode::OpenFolder, .start_folder = "/tmp"}), std::vector<fs::path>{"/tmp/folder"});
    auto requests = portal_->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "SaveFile");
    EXPECT_EQ(requests[0].current_name, "out.txt");
    EXPECT_EQ(requests[0].title, "Save");
    using Filters = std::vector<std::pair<std::string, std::vector<std::string>>>;
    EXPECT_EQ(requests[0].filters, (Filters{{"Supported files", {"*.txt", "mime image/png"}}, {"All files", {"*"}}}));
    EXPECT_EQ(requests[1].method, "OpenFile");
    EXPECT_TRUE(requests[1].directory);
    EXPECT_EQ(requests[1].current_folder, "/tmp");
}

// Closing the owner's windows ends an open chooser with no paths.
TEST_F(DesktopPortal, ClosingTheOwnersWindowsEndsAnOpenChooser) {
    dialogs::FileChooser chooser(connect());
    std::promise<std::uint32_t> thread_id;
    auto ran = std::async(std::launch::async, [&] {
        thread_id.set_value(dialogs::current_thread_id());
        return chooser.run({.mode = dialogs::FileDialogMode::OpenFile, .owner_window = 7});
    });
    const auto tid = thread_id.get_future().get();
    ASSERT_TRUE(testing::poll_until([&] { return portal_->requests().size() == 1; }, 10s));
    chooser.close_thread_windows(tid, 7);
    ASSERT_EQ(ran.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(ran.get().empty());
}

TEST(DesktopPortalFallback, ABusWithoutAPortalKeepsTheStandIn) {
    auto bus = MUST(testing::PrivateSessionBus::start());
    shell::FileOpenDialog dialog(MUST(SessionBus::connect(bus->address())));
    EXPECT_FALSE(dialog.on_desktop());
    dialog.script_pick(std::vector<fs::path>{"/tmp/x"});
    EXPECT_EQ(dialog.show({}), std::vector<fs::path>{"/tmp/x"});
    dialogs::FileChooser chooser(nullptr);
    EXPECT_FALSE(chooser.on_desktop());
    EXPECT_TRUE(chooser.run({}).empty());
}

} // namespace desktop_portal_cases
} // namespace merivane::platform::desktop_bus
