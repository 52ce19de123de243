/*
 * Prints the type catalogue with the built program, parses it and checks chosen events, event
 * records and command results against literal expectations. SetUp keeps the parsed document and an
 * index of its type entries by identity. An event or command in the document names its types by
 * identity, and a test follows that identity into the index to reach the fields, variants, docs
 * and attributes. The golden catalogue supplies only the expected number of events.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>

#include "integration/child_process.hpp"
#include "integration/program_root.hpp"
#include "support/json.hpp"
#include "testing/golden_catalogue.hpp"

// The events, the event records and the system records as the built program prints them.
namespace merivane::testing {
namespace {

using namespace std::chrono_literals;

// Gtest builds a new fixture object for each test, so the program is run and its output parsed
// again every time, and no test sees members left by another.
class PrintedEventCatalogue : public ProgramRootTest {
protected:
    PrintedEventCatalogue() : ProgramRootTest("mv-event-catalogue-") {}

    void SetUp() override {
        // This override replaces the base version, so the base has to be called explicitly, and
        // before the program is run.
        ProgramRootTest::SetUp();
        doc = Json::parse(print_type_catalogue(MERIVANE_BINARY));
        // Stores a copy of each entry, so the index does not depend on doc staying unchanged. If
        // an identity were printed twice, the later entry would replace the earlier one.
        for (const auto& t : doc["types"]) types[t["identity"].get<std::string>()] = t;
    }

    // Looks up with find rather than operator[], which would insert an empty entry for an unknown
    // identity. The throw fails the test with the missing name in the message. The returned
    // reference stays valid as long as the fixture's map keeps the entry.
    const Json& entry(const std::string& identity) {
        auto it = types.find(identity);
        if (it == types.end()) throw std::runtime_error("no entry " + identity);
        return it->second;
    }
    // Scans the events in order and takes the first with this name, then resolves its type through
    // entry(). An unknown event and an event whose type has no entry therefore fail with different
    // messages.
    const Json& event_entry(std::string_view event) {
        for (const auto& e : doc["events"])
            if (e["name"] == event) return entry(e["type"]["identity"].get<std::string>());
        throw std::runtime_error("no event " + std::string(event));
    }
    // Keeps the printed order, so comparing the result with a vector checks order and completeness
    // as well as the names.
    static std::vector<std::string> field_names(const Json& structure) {
        std::vector<std::string> out;
        for (const auto& f : structure["fields"]) out.push_back(f["name"].get<std::string>());
        return out;
    }

    Json doc;
    std::map<std::string, Json> types;
};

TEST_F(PrintedEventCatalogue, EveryEventDescribedUnderItsModuleAndFile) {
    // Compares the counts only. An event added to both the program and the checked-in copy needs
    // no change here.
    ASSERT_EQ(doc["events"].size(), golden_catalogue()["events"].size());
    std::set<std::string> identities;
    for (const auto& e : doc["events"]) {
        const Json& type = e["type"];
        // Fatal, because the next lines read an identity, which is how a reference points to its
        // entry.
        ASSERT_EQ(type["kind"], "reference") << e["name"];
        const Json& named = entry(type["identity"].get<std::string>());
        identities.insert(type["identity"].get<std::string>());
        // The module path names the file: merivane_lib::a::b -> src/a/b.
        std::string module = named["module"].get<std::string>();
        // Fatal, because the substr below drops exactly the 14 characters of "merivane_lib::" and
        // would cut a different path in the wrong place.
        ASSERT_TRUE(module.starts_with("merivane_lib::")) << module;
        std::string file = "src/" + module.substr(14);
        // Each pass replaces the first remaining "::", so the loop ends when none is left. For
        // example, "src/plugins::browser::events" becomes "src/plugins/browser::events" and then
        // "src/plugins/browser/events". The printed file has no extension, so none is added.
        for (std::size_t p; (p = file.find("::")) != std::string::npos;) file.replace(p, 2, "/");
        EXPECT_EQ(named["location"]["file"], file) << named["identity"];
        EXPECT_EQ(named["identity"], module + "::" + named["name"].get<std::string>());
        EXPECT_FALSE(module.starts_with("merivane_lib::types::events")) << named["identity"] << ": a placeholder module";
    }
    // The set drops repeated identities, so equal sizes mean that each event has a type of its
    // own.
    EXPECT_EQ(identities.size(), doc["events"].size()) << "two events share a type";

    // The loop above only shows that module, file and identity agree with one another. These
    // literal pairs also catch an event that is consistently described under the wrong module.
    const std::map<std::string, std::string> modules = {
        {"audio-event", "merivane_lib::types::audio"},
        {"browser-file-dialog-event", "merivane_lib::plugins::browser::events"},
        {"download-status", "merivane_lib::plugins::browser::events"},
        {"fold-window-event", "merivane_lib::types::unfolding_window"},
        {"main-window-fullscreen-changed-event", "merivane_lib::types::window_mode"},
        {"screenshot-event", "merivane_lib::types::screenshot"},
        {"app-exit-confirm-requested", "merivane_lib::app_exit::events"},
        {"extension-enabled-event", "merivane_lib::plugins::browser::extensions::events"},
        {"global-shortcut-triggered-event", "merivane_lib::types::shortcuts"},
        {"window-activity-changed-event", "merivane_lib::plugins::window::activity"},
        {"canvas-app-usage-stats-invalidated-event", "merivane_lib::plugins::db::types::canvas_usage"},
    };
    for (const auto& [event, module] : modules) EXPECT_EQ(event_entry(event)["module"], module) << event;
}

TEST_F(PrintedEventCatalogue, ThreeEventFormsNullEmptyAndWrapped) {
    const Json& confirm = event_entry("app-exit-confirm-requested")["structure"];
    EXPECT_EQ(confirm["kind"], "record");
    EXPECT_EQ(confirm["form"], "unit");
    for (auto fold : {"fold-window-event", "unfold-window-event"}) {
        const Json& s = event_entry(fold)["structure"];
        // The form is checked along with the empty field list, since it is what separates this
        // shape from the "unit" record above.
        EXPECT_EQ(s["form"], "unnamed") << fold;
        EXPECT_TRUE(s["fields"].empty()) << fold;
    }
    const Json& battery = event_entry("battery-change-event")["structure"];
    // Fatal, because the next line indexes the first field.
    ASSERT_EQ(battery["fields"].size(), 1u);
    const Json& wrapped = battery["fields"][0]["type"];
    EXPECT_EQ(wrapped["identity"], "merivane_lib::types::json_result::JsonResult");
    // Type arguments are printed in declared order: the value type at 0 and the error type at 1.
    EXPECT_EQ(wrapped["arguments"][0]["type"]["identity"], "merivane_lib::types::energy_source::EnergySource");
    EXPECT_EQ(wrapped["arguments"][1]["type"]["identity"], "merivane_lib::types::error::Error");
    // The payload record itself, no wrapper.
    EXPECT_EQ(field_names(event_entry("browser-file-dialog-event")["structure"]),
              (std::vector<std::string>{"tab_id", "open"}));
}

TEST_F(PrintedEventCatalogue, DocTextsAreCarriedByteForByte) {
    const Json& activity = entry("merivane_lib::plugins::window::activity::WindowActivityData");
    const std::string label = activity["structure"]["fields"][0]["doc"].get<std::string>();
    // The size is in bytes, not characters: the text has 23 ASCII characters and 40 Cyrillic
    // letters of two UTF-8 bytes each, so 23 + 80 = 103. Escaped or re-encoded text would give
    // another number.
    EXPECT_EQ(label.size(), 103u);
    // The leading space belongs to the doc text and must not be trimmed.
    EXPECT_EQ(label, " Label активного окна либо `null`, если приложение не в фокусе.");
    EXPECT_EQ(event_entry("frame-presented-event")["doc"],
              " Вкладка показала первый кадр после показа окна — её снова можно снимать.");
    EXPECT_EQ(event_entry("main-window-fullscreen-changed-event")["doc"],
              " Эмитится после фактического завершения нативного fullscreen-перехода главного окна.");
    const std::string fold = event_entry("fold-window-event")["doc"].get<std::string>();
    EXPECT_TRUE(fold.starts_with(" Эмитится, когда главное окно фактически свёрнуто")) << fold;
    // A doc of several lines is one string joined by "\n", and the later line keeps its own
    // leading space too.
    EXPECT_TRUE(fold.ends_with("\n того, что думает WindowKit-side visibility bookkeeping.")) << fold;
    EXPECT_EQ(entry("merivane_lib::types::app_link::LinkContext")["structure"]["variants"][0]["doc"],
              " Активный, иначе первый доступный, а если нет ни одного — новый");
    EXPECT_EQ(event_entry("audio-event")["doc"], "");
}

TEST_F(PrintedEventCatalogue, BrowserPayloadsKeepSnakeCaseKeysWhereTheyDeclareNoRule) {
    // An empty attribute set means that no renaming rule is recorded, so the declared snake_case
    // names checked below are also the keys.
    for (auto identity : {"merivane_lib::plugins::browser::events::EventBrowserAudioState",
                          "merivane_lib::plugins::browser::events::EventNavStateData",
                          "merivane_lib::plugins::browser::events::EventDownloadStatus",
                          "merivane_lib::types::audio::AudioState"})
        EXPECT_TRUE(entry(identity)["structure"]["attributes"].empty()) << identity;
    EXPECT_EQ(field_names(entry("merivane_lib::plugins::browser::events::EventBrowserAudioState")["structure"]),
              (std::vector<std::string>{"id", "context_id", "is_started", "is_muted"}));
    // The contrasting case from the same module: a record that does declare a rule has it recorded
    // under attributes.
    const Json& closed = entry("merivane_lib::plugins::browser::events::EventContextCefTabsClosedData")["structure"];
    EXPECT_EQ(closed["attributes"]["rename_all_on_write"], "camelCase");
}

TEST_F(PrintedEventCatalogue, SystemCommandsNameTheirResultAndErrorTypes) {
    // The explicit return type makes the lambda return a reference into doc. With a deduced type
    // it would return a copy, and the history reference below, taken from inside the result, would
    // dangle.
    auto result_of = [&](std::string_view name) -> const Json& {
        for (const auto& c : doc["commands"])
            if (c["name"] == name) return c["result"];
        throw std::runtime_error("no command " + std::string(name));
    };
    const Json& update = result_of("get_update_state");
    EXPECT_EQ(update["arguments"][0]["type"]["identity"], "merivane_lib::updater::types::AppUpdateState");
    EXPECT_EQ(update["arguments"][1]["type"]["identity"], "merivane_lib::updater::types::UpdateError");
    EXPECT_EQ(result_of("check_update")["arguments"][1]["type"]["identity"], "merivane_lib::updater::types::UpdateError");
    EXPECT_EQ(result_of("set_crash_dumps_enabled")["arguments"][1]["type"]["identity"],
              "merivane_lib::plugins::crash_dumps::commands::CrashDumpsError");
    // This result is the named type itself, so the identity sits directly on it and not under
    // arguments as in the checks around it.
    EXPECT_EQ(result_of("get_modifier_state")["identity"], "merivane_lib::types::modifier_state::ModifierKeyState");
    EXPECT_EQ(result_of("connect_wifi")["arguments"][0]["type"]["identity"],
              "merivane_lib::types::network::WifiConnectionResult");
    const Json& history = result_of("db_query_last_search_history_entries")["arguments"][0]["type"];
    // A list has its structure inline, with the element type inside it, so it is read in place and
    // only the element is looked up by identity.
    EXPECT_EQ(history["structure"]["kind"], "list");
    EXPECT_EQ(history["structure"]["element"]["identity"],
              "merivane_lib::plugins::db::types::search_history::SearchHistoryEntry");
    const Json& entry_fields = entry("merivane_lib::plugins::db::types::search_history::SearchHistoryEntry")["structure"];
    // Field names are printed as declared and the renaming rule is kept apart: created_at together
    // with camelCase stands for the key createdAt. Index 2 also pins the position, so a field
    // inserted before it breaks this check.
    EXPECT_EQ(entry_fields["fields"][2]["name"], "created_at");
    EXPECT_EQ(entry_fields["fields"][2]["type"]["identity"], "builtin::String") << "createdAt is text";
    EXPECT_EQ(entry_fields["attributes"]["rename_all_on_write"], "camelCase");
    const Json& dumps = entry("merivane_lib::plugins::crash_dumps::commands::CrashDumpsError")["structure"];
    EXPECT_EQ(dumps["variants"][3]["doc"], " `reg.exe` не запустился или после него ключ не в том состоянии.");
}

} // namespace
} // namespace merivane::testing
