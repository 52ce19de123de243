/*
 * Tests the crash dump switch from the command a page calls down to the registry command line. The
 * tests on the fixture call set_crash_dumps_enabled, which passes the gate, raises a prompt and
 * changes the fixture's hive, and then read the state back. The list of elevation requests shows
 * whether a prompt was raised, and the gate whether a switch is still running. The remaining tests
 * call the helpers directly: path building, command splitting, run_reg and the error kinds.
 */
#include <gtest/gtest.h>

#include <future>

#include "crash_dumps_fixture.hpp"
#include "framework/test_support.hpp"
#include "plugins/crash_dumps/local_dumps.hpp"
#include "plugins/crash_dumps/toggle.hpp"
#include "testing/poll.hpp"

namespace merivane::crash_dumps {
namespace {

using platform::crash::ElevationScript;
using platform::crash::RegistryValue;
using platform::crash::ValueType;

constexpr std::string_view kFolder = "%LOCALAPPDATA%\\com.merivane.merivane\\wer-dumps";

class CrashDumpsSwitch : public ::testing::Test, protected testing::CrashDumpsFixture {
protected:
    // value() throws on an error reply, so each use also asserts that reading the switch answers
    // at all.
    Json get(std::string label = "main") { return app->call("get_crash_dumps_enabled", Json::object(), label).value(); }
    framework::testing::JsonReply set(bool enabled, std::string label = "main") {
        return app->call("set_crash_dumps_enabled", Json{{"enabled", enabled}}, label);
    }
    // Writes straight to the hive, past the gate and the prompt, to set up values the switch
    // itself would not write.
    void store(RegistryValue value) {
        ASSERT_TRUE(machine->set_value(subkey(), "DumpFolder", value).has_value());
    }
    // Folds a failed read and a lookup that found no value into nullopt, so a test compares
    // against one expected value.
    std::optional<RegistryValue> stored() {
        auto found = machine->read_value(subkey(), "DumpFolder");
        if (!found) return std::nullopt;
        if (auto* v = std::get_if<RegistryValue>(&*found)) return *v;
        return std::nullopt;
    }
};

TEST_F(CrashDumpsSwitch, SwitchingOnWritesTheExpandableFolderThroughRegExeAndAnswersTrue) {
    EXPECT_EQ(get(), false);
    auto on = set(true);
    ASSERT_TRUE(on) << on.error().dump();
    EXPECT_EQ(*on, true);
    EXPECT_EQ(get(), true);
    EXPECT_EQ(stored(), (RegistryValue{.type = ValueType::expand_sz, .text = std::string(kFolder)}));
    // Comparing the whole list also proves that there was exactly one prompt. The folder must
    // reach the command with %LOCALAPPDATA% unexpanded.
    EXPECT_EQ(elevation->requests(),
              std::vector<std::string>{"add \"HKLM\\SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps\\merivane\" "
                                       "/v DumpFolder /t REG_EXPAND_SZ /d \"%LOCALAPPDATA%\\com.merivane.merivane\\wer-dumps\" /reg:64 /f"});

    // Already on: no prompt.
    EXPECT_EQ(set(true).value(), true);
    // The count is still 1 from the first switch, so asking for the state already in force ends
    // before the prompt.
    EXPECT_EQ(elevation->requests().size(), 1u);

    // Off removes the whole key, other values with it.
    ASSERT_TRUE(machine->set_value(subkey(), "DumpCount", {.type = ValueType::dword, .number = 5}));
    EXPECT_EQ(set(false).value(), false);
    EXPECT_EQ(elevation->requests().back(),
              "delete \"HKLM\\SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps\\merivane\" /reg:64 /f");
    // DumpCount was added to the key just before, so the key's absence shows that it was deleted
    // whole and not merely stripped of DumpFolder.
    EXPECT_EQ(machine->key_exists(subkey()).value(), false);
    EXPECT_EQ(get(), false);
}

TEST_F(CrashDumpsSwitch, OnlyTheExactExpandableFolderCountsAsOn) {
    struct Case {
        const char* what;
        RegistryValue value;
    } cases[] = {
        {"plain string type", {.type = ValueType::sz, .text = std::string(kFolder)}},
        {"expanded path", {.type = ValueType::expand_sz, .text = "C:\\Users\\u\\AppData\\Local\\com.merivane.merivane\\wer-dumps"}},
        {"other case", {.type = ValueType::expand_sz, .text = "%localappdata%\\com.merivane.merivane\\wer-dumps"}},
        {"number", {.type = ValueType::dword, .number = 1}},
    };
    // Each value overwrites the last under the same name. The type must match as well as the text,
    // and the text is compared with regard to case.
    for (const auto& c : cases) {
        store(c.value);
        EXPECT_EQ(get(), false) << c.what;
    }
    // Switching on rewrites it.
    EXPECT_EQ(set(true).value(), true);
    // The last case left a number behind, so this shows that the type was replaced along with the
    // data.
    EXPECT_EQ(stored()->type, ValueType::expand_sz);
}

// Cancelling is an answer, not an error: the reply is the state as it stands, false. A prompt that
// fails, or a command that exits with 5, gives "failed".
TEST_F(CrashDumpsSwitch, PromptOutcomes) {
    struct Case {
        const char* what;
        ElevationScript script;
        framework::testing::JsonReply expected;
    } cases[] = {
        {"refused prompt answers the unchanged state", {.answer = ElevationScript::Answer::cancel}, Json(false)},
        {"prompt error", {.answer = ElevationScript::Answer::error, .error = {-2147024894, "The system cannot find the file specified."}},
         std::unexpected(Json("failed"))},
        {"reg.exe ran but changed nothing", {.exit_code = 5}, std::unexpected(Json("failed"))},
    };
    for (const auto& c : cases) {
        elevation->script(c.script);
        EXPECT_EQ(set(true), c.expected) << c.what;
        EXPECT_EQ(get(), false) << c.what;
        // The gate has to be free after every outcome, or the next case would get "busy" instead
        // of its own result.
        EXPECT_FALSE(gate->busy()) << c.what;
    }
}

TEST_F(CrashDumpsSwitch, OtherWindowsAreForbiddenWithoutAPrompt) {
    // The window is checked ahead of the prompt and the gate: no request is recorded and the gate
    // stays free.
    EXPECT_EQ(set(true, "settings"), std::unexpected(Json("forbidden")));
    EXPECT_TRUE(elevation->requests().empty());
    EXPECT_FALSE(gate->busy());
    EXPECT_EQ(get("settings"), false); // reading is open to every window
}

TEST_F(CrashDumpsSwitch, ASecondSwitchIsBusyUntilTheFirstAnswers) {
    elevation->hold_prompt();
    std::promise<framework::InvokeReply> first;
    // Invoked with a callback because set() would wait for an answer that cannot come while the
    // prompt is held.
    app->handle().invoke("main", "set_crash_dumps_enabled", framework::JsonArgs::from_json(Json{{"enabled", true}}),
                         [&first](framework::InvokeReply r) { first.set_value(std::move(r)); });
    // Waits until the first switch has reached its prompt. Without this, set(false) below could
    // get to the gate first.
    ASSERT_TRUE(merivane::testing::poll_until([this] { return elevation->requests().size() == 1; }));

    // The switch is still off at this point, so set(false) would change nothing, yet it is
    // refused: the gate comes before the comparison with the current state.
    EXPECT_EQ(set(false), std::unexpected(Json("busy")));
    EXPECT_EQ(set(true), std::unexpected(Json("busy")));
    EXPECT_TRUE(gate->busy());

    elevation->release_prompt();
    auto future = first.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(framework::testing::as_json(future.get()), Json(true));
    // The gate must already be free when the reply arrives, so a page can switch again as soon as
    // it has its answer. The set(false) after it does just that.
    EXPECT_FALSE(gate->busy());
    EXPECT_EQ(set(false).value(), false);
}

TEST_F(CrashDumpsSwitch, AnUnreadableHiveReadsAsOffAndFailsTheSwitch) {
    // Reading hides the failure and answers false, while switching reports it. The switch fails on
    // its own first look at the hive, before a prompt is raised.
    machine->fail_reads_with("access denied");
    EXPECT_EQ(get(), false);
    EXPECT_EQ(set(true), std::unexpected(Json("failed")));
    EXPECT_TRUE(elevation->requests().empty());
}

// Each application has its own switch gate and prompt: a prompt held open in one leaves the other
// free to switch.
TEST(CrashDumpsSwitchOwners, TwoApplicationsDoNotShareTheGateOrThePrompt) {
    testing::CrashDumpsFixture a;
    testing::CrashDumpsFixture b;
    a.elevation->hold_prompt();
    std::promise<framework::InvokeReply> first;
    a.app->handle().invoke("main", "set_crash_dumps_enabled", framework::JsonArgs::from_json(Json{{"enabled", true}}),
                           [&first](framework::InvokeReply r) { first.set_value(std::move(r)); });
    ASSERT_TRUE(merivane::testing::poll_until([&a] { return a.elevation->requests().size() == 1; }));
    EXPECT_TRUE(a.gate->busy());
    EXPECT_FALSE(b.gate->busy());

    // Completes while a's prompt is still held, so neither the gate nor the prompt is shared
    // between the two.
    EXPECT_EQ(b.app->call("set_crash_dumps_enabled", Json{{"enabled", true}}, "main").value(), Json(true));
    EXPECT_EQ(b.elevation->requests().size(), 1u);
    EXPECT_EQ(a.elevation->requests().size(), 1u);

    a.elevation->release_prompt();
    auto future = first.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(framework::testing::as_json(future.get()), Json(true));
    EXPECT_FALSE(a.gate->busy());
}

TEST(LocalDumpsPaths, NamesTheExecutablesKeyAndRefusesNamesThatWouldBreakTheCommand) {
    auto paths = local_dumps_paths("/opt/merivane/merivane.exe", "com.merivane.merivane");
    ASSERT_TRUE(paths.has_value());
    // The key is named after the full file name, extension included.
    EXPECT_EQ(paths->subkey, "SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps\\merivane.exe");
    EXPECT_EQ(paths->dump_folder, kFolder);
    // A quote in the name would end the quoted key inside the reg command early. A line break and
    // a byte that is not valid UTF-8 are refused as well.
    EXPECT_FALSE(local_dumps_paths("/opt/x/mer\"ivane", "id").has_value());
    EXPECT_FALSE(local_dumps_paths("/opt/x/mer\nivane", "id").has_value());
    EXPECT_FALSE(local_dumps_paths("/opt/x/mer\xFFivane", "id").has_value());
}

TEST(RegCommandLine, SplitsAsTheSystemDoes) {
    using V = std::vector<std::string>;
    EXPECT_EQ(platform::crash::split_command_line(local_dumps_add_command("A\\B c", "%X%\\d e")),
              (V{"add", "HKLM\\A\\B c", "/v", "DumpFolder", "/t", "REG_EXPAND_SZ", "/d", "%X%\\d e", "/reg:64", "/f"}));
    // Two backslashes before a quote give one backslash and an opening quote, so a\\"b c" becomes
    // a\b c. A backslash before a quote makes it literal, a doubled quote inside quotes gives one
    // quote, and backslashes with no quote after them stay as they are.
    EXPECT_EQ(platform::crash::split_command_line(R"(a\\"b c" d\"e "f""g" h\\i)"), (V{R"(a\b c)", R"(d"e)", R"(f"g)", R"(h\\i)"}));
    // Blank input gives no arguments at all, not a single empty one.
    EXPECT_EQ(platform::crash::split_command_line("  "), V{});
}

TEST(RegExe, RefusesWhatItWouldRefuse) {
    using V = std::vector<std::string>;
    const auto folder = std::filesystem::temp_directory_path() / ("reg_exe_test_" + random::hex_token(6));
    platform::crash::MachineRegistry machine(folder / "machine-registry.json");
    EXPECT_EQ(platform::crash::run_reg(machine, V{"add", "HKCU\\Software\\x", "/v", "a", "/d", "b", "/f"}), 1u);      // other hive
    EXPECT_EQ(platform::crash::run_reg(machine, V{"add", "HKLM\\Software\\x", "/v", "a", "/d", "b"}), 1u);            // no /f
    EXPECT_EQ(platform::crash::run_reg(machine, V{"add", "HKLM\\Software\\x", "/v", "a", "/t", "REG_BLOB", "/f"}), 1u);
    // Refused although the path is well formed, since the verb is query; the last case shows that
    // deleting a key that does not exist counts as a failure too.
    EXPECT_EQ(platform::crash::run_reg(machine, V{"query", "HKLM\\Software\\x"}), 1u);
    EXPECT_EQ(platform::crash::run_reg(machine, V{"delete", "HKLM\\Software\\never-created", "/f"}), 1u);
}

// A switch failure's kind is its mark, not its text: the page receives the wire name, and a
// caller that wraps it still finds the kind.
TEST(CrashDumpsErrorKinds, EachKindCarriesItsMarkAndItsWireName) {
    struct Case {
        CrashDumpsError kind;
        const ErrorMark* mark;
        const char* name;
    } cases[] = {
        {CrashDumpsError::Forbidden, &kCrashDumpsForbidden, "forbidden"},
        {CrashDumpsError::Busy, &kCrashDumpsBusy, "busy"},
        {CrashDumpsError::Unsupported, &kCrashDumpsUnsupported, "unsupported"},
        {CrashDumpsError::Failed, &kCrashDumpsFailed, "failed"},
    };
    for (const auto& c : cases) {
        const Error error = crash_dumps_error(c.kind);
        EXPECT_EQ(error.render(), c.name);
        EXPECT_FALSE(error.code()) << c.name << " reaches a page as its text";
        // The mark must still be found through the outer error that wrapping adds.
        EXPECT_EQ(Error::wrap("switch", error).find_mark(), c.mark) << c.name;
        // Checks each kind against the other three as well, so no error carries a second mark.
        for (const auto& other : cases)
            if (other.mark != c.mark) {
                EXPECT_FALSE(error.has_mark(*other.mark)) << c.name;
            }
    }
    EXPECT_FALSE(Error("failed").has_mark(kCrashDumpsFailed)) << "the text alone is no kind";
}

} // namespace
} // namespace merivane::crash_dumps
