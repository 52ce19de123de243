/*
 * Pins down how JSON text becomes an analytics event and the exact words used when it is refused.
 * A case is an input text and one expected string; read() runs the text through two readers,
 * requires them to agree, and returns either the event's name with its collector properties or the
 * error message. One parameterized group covers the outer record with its tag and properties,
 * another covers the property values, and a plain test at the end covers number bounds and one
 * enumeration. Since whole strings are compared, a change in wording, in key order or in which
 * error is reported first makes a case fail.
 */
#include <gtest/gtest.h>

#include "analytics/event_properties.hpp"
#include "analytics/events.hpp"
#include "support/json/sorted_tape_source.hpp"
#include "support/json/wire.hpp"

namespace merivane::analytics {
namespace {

// "ok <name> <collector properties>" or the reader's message. The text is read the way the
// command reads its argument (keys in ascending order, no tree); the parsed-value reader must
// agree with it on every case.
std::string read(std::string_view text) {
    // The text is parsed twice, here and again for the parsed-value reader below, so the view must
    // stay valid for the whole call. Callers pass either a stored case's string or a temporary,
    // which lives until the end of the full expression containing the call.
    wire::Tape tape(text);
    // No case expects this marker, so a typing mistake in a case's JSON shows up as a failure
    // instead of passing for a reader error. Returning here also keeps broken text away from the
    // second parse below.
    if (tape.has_syntax_error()) return "<bad test json>";
    AnalyticsEvent from_text;
    // Visiting keys in ascending order decides which of several errors is reported. For
    // context_exited with `{"kind":"nope","context_id":5}` the text puts kind first, but
    // context_id sorts before it, so the result is the complaint about integer `5` and not the one
    // about the unknown variant `nope`. The order of keys in the input therefore does not change
    // the message.
    auto r = wire::read_into(wire::SortedTapeSource(tape, 0), from_text);
    std::string result;
    if (r) {
        // from_text is looked at only on this branch; after a failed read its content has no
        // meaning for the test.
        auto [name, props] = analytics_event_properties(from_text);
        // For example, an app_signed_in event without properties gives `ok app_signed_in {}`. The
        // leading `ok` keeps a success from being mistaken for an error message.
        result = "ok " + name + " " + props.dump();
    } else {
        result = r.error().render();
    }
    // The second route builds a complete value from the text first and then converts that. The
    // resulting string is put together in the same format as above, so that the two can be
    // compared directly, for successes and refusals alike.
    auto from_value = analytics_event_deserialize(MUST(wire::parse_value(text)));
    std::string again = from_value ? "ok " + analytics_event_properties(*from_value).first + " " +
                                         analytics_event_properties(*from_value).second.dump()
                                   : from_value.error().render();
    // This has to be an EXPECT: gtest's ASSERT macros return without a value and cannot be used in
    // a function that returns a string. After a disagreement the text reader's result is still
    // returned, so the case is also checked against its own expected string.
    EXPECT_EQ(again, result) << "the parsed-value reader disagrees on " << text;
    return result;
}

// The tail of the message for an unknown event name, in catalogue order and with each name in
// backquotes. It is written by hand and not built from the catalogue, so adding, renaming or
// moving an event means editing this string too, or the unknown-name cases fail.
const std::string kAllEvents =
    "`app_launched`, `shell_session_ended`, `workspace_snapshot`, `context_created`, `context_entered`, "
    "`context_exited`, `entity_added`, `messenger_signed_in`, `messenger_signed_out`, `messenger_contact_added`, "
    "`messenger_chat_opened`, `app_signed_in`, `app_signed_out`, `canvas_app_opened`, `canvas_app_closed`, "
    "`context_snapshot`, `tutorial_scenario_started`, `tutorial_scenario_finished`, `tutorial_step_started`, "
    "`tutorial_step_finished`, `tutorial_step_bypassed`, `tutorial_custom_action`, `tutorial_link_opened`, "
    "`tutorial_toggled`, `tutorial_progress_snapshot`, `surface_opened`, `messenger_selected`, "
    "`file_browser_os_opened`, `file_added_to_context`, `folder_links_added_to_context`, `file_opened`, "
    "`file_browser_folder_opened`, `file_downloaded`, `downloads_to_file_browser`, `search_opened`, "
    "`context_search_result_opened`, `main_search_context_opened`, `notification_shown`, `notification_clicked`, "
    "`window_mode_changed`, `main_menu_item_opened`, `password_entry_changed`";

// A case is a plain aggregate, so the tables can brace-initialise it. The same two strings serve
// for accepted and refused inputs; there is no separate flag, because the `ok` prefix already
// tells them apart.
struct Case {
    // Uses the wire's property names, while a successful result shows the collector's:
    // `duration_ms` goes in for shell_session_ended and `shell_session_duration_ms` comes out.
    // Names are matched with their case, so `Context_id` counts as an unknown key and the field is
    // then reported missing.
    std::string input;
    // The wording separates a wrong kind from a wrong range. For a u64 field, -1 is an `invalid
    // value` because it is an integer that does not fit, while 1.0 is an `invalid type` even
    // though it is a whole number. Floating point values are printed in normalised form, so 1e3
    // appears as `1000.0`. The largest u64, 18446744073709551615, must come through with all its
    // digits.
    std::string expected;  // "ok <name> <properties>" or the failure text
};

// gtest finds this overload by argument-dependent lookup, so it must stay in the same namespace as
// Case. With it, a failing parameter is shown as its JSON input.
void PrintTo(const Case& c, std::ostream* os) { *os << c.input; }

// The outer record may be an object or an array of exactly two elements. An event without
// properties accepts a missing or null `properties` in the object form but refuses `{}`; in the
// array form the null must be written, so `["app_signed_in"]` fails with length 1. An event with
// properties needs an object there: an array or null is a wrong type, and leaving it out is a
// missing field. In the object form the tag can also be a map with a single key and a null value,
// which the array form refuses.
class Reader : public ::testing::TestWithParam<Case> {};

// Both case tables run through this one body. Within the properties, unknown keys are skipped, and
// the keys that are present are read before a missing one is reported: `{"visit_duration_ms":-1}`
// complains about -1, not about the absent context_id. An optional field may be absent or null,
// with the same result, but a value of the wrong type is still refused. An enumeration value may
// be a string or a map such as `{"closed":null}`; its name is checked before its content, so
// `{"Closed":1}` is an unknown variant and not a wrong unit.
TEST_P(Reader, ReadsOrRefusesWithTheExactText) { EXPECT_EQ(read(GetParam().input), GetParam().expected); }

// The record's two forms, the tag and the properties value.
INSTANTIATE_TEST_SUITE_P(
    EventForms, Reader,
    ::testing::Values(
        Case{R"({"event":"app_signed_in"})", "ok app_signed_in {}"},
        Case{R"({"event":"app_signed_in","properties":null})", "ok app_signed_in {}"},
        Case{R"({"event":"app_signed_in","properties":{}})",
             "invalid type: map, expected unit variant AnalyticsEvent::AppSignedIn"},
        Case{R"({"event":"app_signed_out","properties":false})",
             "invalid type: boolean `false`, expected unit variant AnalyticsEvent::AppSignedOut"},
        Case{R"({"event":"app_launched"})", "missing field `properties`"},
        Case{R"({"properties":{"is_first_launch":true}})", "missing field `event`"},
        Case{R"({})", "missing field `event`"},
        Case{R"({"properties":{"is_first_launch":true},"extra":1,"event":"app_launched"})",
             R"(ok app_launched {"app_is_first_launch":true})"},
        Case{R"({"Event":"app_launched","properties":{"is_first_launch":true}})", "missing field `event`"},
        Case{R"({"event":{"search_opened":null},"properties":{"place":"home"}})",
             R"(ok search_opened {"search_place":"home","context_id":null})"},
        Case{R"({"event":{"search_opened":{}}})", "invalid type: map, expected unit"},
        Case{R"({"event":{"app_launched":1},"properties":{"is_first_launch":false}})",
             "invalid type: integer `1`, expected unit"},
        Case{R"({"event":{}})", "invalid value: map, expected map with a single key"},
        Case{R"({"event":{"app_launched":null,"app_signed_in":null}})",
             "invalid value: map, expected map with a single key"},
        Case{R"({"event":3})", "invalid type: integer `3`, expected string or map"},
        Case{R"({"event":"AppLaunched","properties":{"is_first_launch":true}})",
             "unknown variant `AppLaunched`, expected one of " + kAllEvents},
        Case{R"({"event":"App_Launched"})", "unknown variant `App_Launched`, expected one of " + kAllEvents},
        // The name is read before the properties, whatever their order in the text.
        Case{R"({"properties":[],"event":"nope"})", "unknown variant `nope`, expected one of " + kAllEvents},
        Case{R"(["app_launched",{"is_first_launch":true}])", R"(ok app_launched {"app_is_first_launch":true})"},
        Case{R"(["app_launched"])", "invalid length 1, expected adjacently tagged enum AnalyticsEvent"},
        Case{R"(["app_signed_in"])", "invalid length 1, expected adjacently tagged enum AnalyticsEvent"},
        Case{R"([])", "invalid length 0, expected adjacently tagged enum AnalyticsEvent"},
        Case{R"(["app_launched",{"is_first_launch":true},3])", "invalid length 3, expected fewer elements in array"},
        Case{R"([{"app_launched":null},{"is_first_launch":true}])", "invalid type: map, expected variant identifier"},
        Case{R"(["app_signed_out",null])", "ok app_signed_out {}"},
        Case{R"("app_launched")", R"(invalid type: string "app_launched", expected adjacently tagged enum AnalyticsEvent)"},
        Case{R"(null)", "invalid type: null, expected adjacently tagged enum AnalyticsEvent"},
        Case{R"({"event":"app_launched","properties":[]})",
             "invalid type: sequence, expected struct variant AnalyticsEvent::AppLaunched"},
        Case{R"({"event":"app_launched","properties":["value"]})",
             "invalid type: sequence, expected struct variant AnalyticsEvent::AppLaunched"},
        Case{R"({"event":"context_created","properties":[]})",
             "invalid type: sequence, expected struct variant AnalyticsEvent::ContextCreated"},
        Case{R"(["context_created",["c","local"]])",
             "invalid type: sequence, expected struct variant AnalyticsEvent::ContextCreated"},
        Case{R"({"event":"app_launched","properties":"x"})",
             R"(invalid type: string "x", expected struct variant AnalyticsEvent::AppLaunched)"},
        Case{R"({"event":"file_browser_os_opened","properties":null})",
             "invalid type: null, expected struct variant AnalyticsEvent::FileBrowserOsOpened"},
        Case{R"({"event":"file_browser_os_opened"})", "missing field `properties`"}));

// Property values: kinds, ranges, enumerations, optional and unknown keys, and which failure
// is reported first.
INSTANTIATE_TEST_SUITE_P(
    Properties, Reader,
    ::testing::Values(
        Case{R"({"event":"app_launched","properties":{}})", "missing field `is_first_launch`"},
        Case{R"({"event":"app_launched","properties":{"is_first_launch":1}})",
             "invalid type: integer `1`, expected a boolean"},
        Case{R"({"event":"app_launched","properties":{"is_first_launch":true,"extra":{"a":[null]}}})",
             R"(ok app_launched {"app_is_first_launch":true})"},
        Case{R"({"event":"shell_session_ended","properties":{"duration_ms":18446744073709551615,"end_reason":"minimized"}})",
             R"(ok shell_session_ended {"shell_session_duration_ms":18446744073709551615,"shell_session_end_reason":"minimized"})"},
        Case{R"({"event":"shell_session_ended","properties":{"duration_ms":-1,"end_reason":"closed"}})",
             "invalid value: integer `-1`, expected u64"},
        Case{R"({"event":"shell_session_ended","properties":{"duration_ms":1.0,"end_reason":"closed"}})",
             "invalid type: floating point `1.0`, expected u64"},
        Case{R"({"event":"shell_session_ended","properties":{"duration_ms":1e3,"end_reason":"closed"}})",
             "invalid type: floating point `1000.0`, expected u64"},
        Case{R"({"event":"shell_session_ended","properties":{"duration_ms":1,"end_reason":"home"}})",
             "unknown variant `home`, expected `minimized` or `closed`"},
        Case{R"({"event":"shell_session_ended","properties":{"duration_ms":1,"end_reason":"Closed"}})",
             "unknown variant `Closed`, expected `minimized` or `closed`"},
        Case{R"({"event":"shell_session_ended","properties":{"duration_ms":1,"end_reason":{"closed":null}}})",
             R"(ok shell_session_ended {"shell_session_duration_ms":1,"shell_session_end_reason":"closed"})"},
        Case{R"({"event":"shell_session_ended","properties":{"duration_ms":1,"end_reason":{"closed":1}}})",
             "invalid type: integer `1`, expected unit"},
        Case{R"({"event":"shell_session_ended","properties":{"duration_ms":1,"end_reason":{"closed":null,"minimized":null}}})",
             "invalid value: map, expected map with a single key"},
        Case{R"({"event":"shell_session_ended","properties":{"duration_ms":1,"end_reason":null}})",
             "invalid type: null, expected string or map"},
        Case{R"({"event":"shell_session_ended","properties":{"duration_ms":1,"end_reason":{"Closed":1}}})",
             "unknown variant `Closed`, expected `minimized` or `closed`"},
        Case{R"({"event":"workspace_snapshot","properties":{"total":4294967295,"active":0,"archived":0}})",
             R"(ok workspace_snapshot {"workspace_total_count":4294967295,"workspace_active_count":0,"workspace_archived_count":0})"},
        Case{R"({"event":"workspace_snapshot","properties":{"total":4294967296,"active":0,"archived":0}})",
             "invalid value: integer `4294967296`, expected u32"},
        Case{R"({"event":"context_exited","properties":{"context_id":"c1","kind":"local","reason":"app_exit","visit_duration_ms":0}})",
             R"(ok context_exited {"context_id":"c1","context_kind":"local","context_exit_reason":"app_exit","context_visit_duration_ms":0})"},
        Case{R"({"event":"context_exited","properties":{"context_id":"c1","kind":"local","reason":"app_exit"}})",
             "missing field `visit_duration_ms`"},
        Case{R"({"event":"context_exited","properties":{"kind":"local"}})", "missing field `context_id`"},
        Case{R"({"event":"context_exited","properties":{"kind":"nope","context_id":5}})",
             "invalid type: integer `5`, expected a string"},
        Case{R"({"event":"context_exited","properties":{"context_id":"c","kind":"local","reason":"closed","visit_duration_ms":0}})",
             "unknown variant `closed`, expected one of `switched`, `home`, `removed`, `minimized`, `app_exit`"},
        // Present members are all read before a missing one is reported.
        Case{R"({"event":"context_exited","properties":{"visit_duration_ms":-1}})",
             "invalid value: integer `-1`, expected u64"},
        Case{R"({"event":"messenger_contact_added","properties":{"context_id":"c","messenger":"telegram","source":"notification"}})",
             "unknown variant `notification`, expected `chat_list` or `link`"},
        Case{R"({"event":"messenger_chat_opened","properties":{"context_id":"c","messenger":"external","source":"notification"}})",
             R"(ok messenger_chat_opened {"context_id":"c","messenger_kind":"external","messenger_chat_open_source":"notification"})"},
        Case{R"({"event":"context_created","properties":{"context_id":"c","kind":{"shared":null}}})",
             R"(ok context_created {"context_id":"c","context_kind":"shared"})"},
        Case{R"({"event":"context_created","properties":{"context_id":"c","kind":"Local"}})",
             "unknown variant `Local`, expected `local` or `shared`"},
        Case{R"({"event":"context_created","properties":{"context_id":"c","kind":{"local":{}}}})",
             "invalid type: map, expected unit"},
        Case{R"({"event":"context_created","properties":{"context_id":null,"kind":"local"}})",
             "invalid type: null, expected a string"},
        Case{R"({"event":"context_created","properties":{"context_id":"","kind":"local"}})",
             R"(ok context_created {"context_id":"","context_kind":"local"})"},
        Case{R"({"event":"context_snapshot","properties":{"context_id":"c","apps":1,"files":2,"notes":3,"splits":4,"contacts":5,"x":0}})",
             R"(ok context_snapshot {"context_id":"c","context_apps_count":1,"context_files_count":2,"context_notes_count":3,"context_splits_count":4,"context_contacts_count":5})"},
        Case{R"({"event":"context_snapshot","properties":{"context_id":"c","apps":1,"files":2,"notes":3,"splits":4}})",
             "missing field `contacts`"},
        Case{R"({"event":"canvas_app_closed","properties":{"context_id":"c"}})", "missing field `duration_ms`"},
        Case{R"({"event":"messenger_signed_in","properties":{"messenger":{"telegram":null}}})",
             R"(ok messenger_signed_in {"messenger_kind":"telegram"})"},
        Case{R"({"event":"tutorial_toggled","properties":{"enabled":false,"source":"settings"}})",
             R"(ok tutorial_toggled {"tutorial_enabled":false,"tutorial_source":"settings","tutorial_scenario_id":null,"tutorial_step_id":null})"},
        Case{R"({"event":"tutorial_toggled","properties":{"enabled":false,"source":"settings","scenario_id":null}})",
             R"(ok tutorial_toggled {"tutorial_enabled":false,"tutorial_source":"settings","tutorial_scenario_id":null,"tutorial_step_id":null})"},
        Case{R"({"event":"tutorial_toggled","properties":{"enabled":false,"source":"settings","scenario_id":5}})",
             "invalid type: integer `5`, expected a string"},
        Case{R"({"event":"tutorial_toggled","properties":{"source":"settings","scenario_id":"s","step_id":"t"}})",
             "missing field `enabled`"},
        Case{R"({"event":"tutorial_progress_snapshot","properties":{"completed_scenarios":0,"scenarios_in_progress":0,"total_scenarios":0,"completed_steps":0,"total_steps":-1,"enabled":true}})",
             "invalid value: integer `-1`, expected u32"},
        Case{R"({"event":"tutorial_progress_snapshot","properties":{"completed_scenarios":0,"scenarios_in_progress":0,"total_scenarios":0,"completed_steps":0,"total_steps":2.5,"enabled":true}})",
             "invalid type: floating point `2.5`, expected u32"},
        Case{R"({"event":"tutorial_progress_snapshot","properties":{"completed_scenarios":0,"scenarios_in_progress":0,"total_scenarios":0,"completed_steps":0,"total_steps":"7","enabled":true}})",
             R"(invalid type: string "7", expected u32)"},
        Case{R"({"event":"tutorial_step_finished","properties":{"scenario_id":"s","step_id":"t","step_index":4294967296,"kind":"button","finish_sessions":1,"active_ms":1,"duration_ms":1}})",
             "invalid value: integer `4294967296`, expected u32"},
        Case{R"({"event":"tutorial_scenario_finished","properties":{"scenario_id":"s","finish_step_id":"t","kind":{"done":null},"finish_sessions":1,"active_ms":2,"duration_ms":3}})",
             R"(ok tutorial_scenario_finished {"tutorial_scenario_id":"s","tutorial_step_id":"t","tutorial_scenario_finish_kind":"done","tutorial_scenario_finish_sessions":1,"tutorial_scenario_finish_active_ms":2,"tutorial_scenario_finish_duration_ms":3})"},
        Case{R"({"event":"tutorial_scenario_finished","properties":{"scenario_id":"s","finish_step_id":"t","kind":"Done","finish_sessions":1,"active_ms":2,"duration_ms":3}})",
             "unknown variant `Done`, expected one of `done`, `skipped`, `reset`, `silent`"},
        Case{R"({"event":"surface_opened","properties":{"surface":"downloads","source":"downloads_finished","context_id":null}})",
             R"(ok surface_opened {"surface_name":"downloads","surface_source":"downloads_finished","context_id":null})"},
        Case{R"({"event":"surface_opened","properties":{}})", "missing field `surface`"},
        Case{R"({"event":"messenger_selected","properties":{"messenger":"telegram"}})", "missing field `context_id`"},
        Case{R"({"event":"tutorial_link_opened","properties":{"scenario_id":"","step_id":"","url":"","title":7}})",
             R"(ok tutorial_link_opened {"tutorial_scenario_id":"","tutorial_step_id":"","tutorial_link_url":""})"},
        Case{R"({"event":"tutorial_scenario_started","properties":{"scenarioId":"s","trigger_id":"t"}})",
             "missing field `scenario_id`"},
        Case{R"({"event":"file_downloaded","properties":{}})", "missing field `context_id`"},
        Case{R"({"event":"file_added_to_context","properties":{"context_id":"c","count":2.0}})",
             "invalid type: floating point `2.0`, expected u32"},
        Case{R"({"event":"file_opened","properties":{}})", "missing field `kind`"},
        Case{R"({"event":"notification_shown","properties":{}})", "missing field `kind`"},
        Case{R"({"event":"notification_shown","properties":{"kind":"os"}})", "missing field `surface`"},
        Case{R"({"event":"search_opened","properties":{"place":"home","context_id":7}})",
             "invalid type: integer `7`, expected a string"},
        Case{R"({"event":"main_menu_item_opened","properties":{"item":"settings","subitem":{"list":null}}})",
             R"(ok main_menu_item_opened {"main_menu_item":"settings","main_menu_subitem":"list"})"},
        Case{R"({"event":"main_menu_item_opened","properties":{"item":"passwords"}})",
             R"(ok main_menu_item_opened {"main_menu_item":"passwords","main_menu_subitem":null})"},
        Case{R"({"event":"window_mode_changed","properties":{"mode":"fullscreen","source":"keyboard"}})",
             "unknown variant `keyboard`, expected one of `menu`, `shortcut`, `system`, `auth_change`, "
             "`file_in_system_app`, `external_link`"},
        Case{R"({"event":"context_search_result_opened","properties":{"kind":"url","Context_id":"c"}})",
             "missing field `context_id`"},
        Case{R"({"event":"main_search_context_opened","properties":{"target":"entity","focus_kind":null}})",
             R"(ok main_search_context_opened {"main_search_target":"entity","main_search_focus_kind":null})"},
        Case{R"({"event":"main_search_context_opened","properties":{"target":"entity","focus_kind":"canvas"}})",
             "unknown variant `canvas`, expected one of `canvas_app`, `canvas_split`, `canvas_note`, `messenger_chat`"}));

// Bounds of the two integer kinds and every value of the longest enumeration.
TEST(ReaderBounds, AcceptsEachCountAndEnumerationValueAtItsBounds) {
    // The number is spliced in without quotes, so the reader sees a JSON integer and not a string.
    // 4294967295 is 2^32 - 1, the largest u32, and it must appear in the output with the same
    // digits, which would expose a narrowing or a sign change on the way.
    for (std::string count : {"0", "4294967295"})
        EXPECT_EQ(read(R"({"event":"file_added_to_context","properties":{"count":)" + count + R"(,"context_id":"c"}})"),
                  R"(ok file_added_to_context {"file_added_count":)" + count + R"(,"context_id":"c"})");
    // One step past each end, and a fraction. The messages begin differently: 4294967296 and -1
    // are integers out of range, while 2.5 is of the wrong type. The check therefore looks just
    // for the shared ending; find() returns npos when it is absent, hence the EXPECT_NE. The count
    // is streamed because the failure text alone would not say which pass of the loop went wrong.
    for (std::string count : {"4294967296", "-1", "2.5"})
        EXPECT_NE(read(R"({"event":"file_added_to_context","properties":{"count":)" + count + R"(,"context_id":"c"}})")
                      .find("expected u32"),
                  std::string::npos)
            << count;
    // Here the surrounding pieces supply the quotes, so each kind is sent as a JSON string, and
    // the same spelling is expected back in the collector's property. The list is kept by hand: a
    // value added to the enumeration is not tested until it is added here as well.
    for (std::string kind : {"query", "url", "canvas_app", "canvas_split", "canvas_note", "messenger_chat",
                             "site_preset", "tool", "query_history"})
        EXPECT_EQ(read(R"({"event":"context_search_result_opened","properties":{"kind":")" + kind + R"(","context_id":"c"}})"),
                  R"(ok context_search_result_opened {"context_search_result_kind":")" + kind + R"(","context_id":"c"})");
}

} // namespace
} // namespace merivane::analytics
