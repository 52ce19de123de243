/*
 * Has the built program print its type catalogue and checks the JSON: its layout, its counts
 * against the checked-in golden catalogue, its doc comments, argument types and generic entries.
 * The fixture prints on first use and keeps both the raw text and the parsed document, which the
 * lookups by name search. The last test also starts the program itself, sends each of several
 * commands a value that no enum accepts, and compares the variant names in the error reply with
 * those derived from the catalogue.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <set>
#include <string>

#include "framework/test_support.hpp"
#include "integration/child_process.hpp"
#include "integration/program_root.hpp"
#include "integration/window_line.hpp"
#include "support/json.hpp"
#include "support/json/descriptor.hpp"
#include "support/random.hpp"
#include "testing/golden_catalogue.hpp"
#include "testing/regex.hpp"

// The catalogue as the built program prints it, and the program's readers checked against it.
namespace merivane::testing {
namespace {

using namespace std::chrono_literals;
using framework::testing::WsClient;

// GoogleTest builds a fresh fixture for each test, so the kept catalogue is never shared and every
// test that reads it runs the program once for itself.
class PrintedCatalogue : public merivane::testing::ProgramRootTest {
protected:
    PrintedCatalogue() : ProgramRootTest("mv-catalogue-") {}

    // A null `doc` means nothing has been printed yet. The reference points into the fixture and
    // stays good for the whole test.
    const Json& catalogue() {
        if (doc.is_null()) {
            text = print_type_catalogue(MERIVANE_BINARY);
            doc = Json::parse(text);  // one document alone: anything else fails to parse
        }
        return doc;
    }
    // Searches in order and returns a reference into `doc`. An unknown name throws, which fails
    // the test with that name instead of handing back a null entry that later checks would
    // misreport.
    const Json& command(std::string_view name) {
        for (const auto& c : catalogue()["commands"])
            if (c["name"] == name) return c;
        throw std::runtime_error("no command " + std::string(name));
    }
    // The first entry with the name wins, so this suits only names that occur once. Where the full
    // path is known, the tests compare `identity` instead.
    const Json& type(std::string_view name) {
        for (const auto& t : catalogue()["types"])
            if (t["name"] == name) return t;
        throw std::runtime_error("no type " + std::string(name));
    }

    // The raw output is kept because parsing loses the whitespace and key layout that the first
    // test checks.
    std::string text;
    Json doc;
};

TEST_F(PrintedCatalogue, PrintsOneDocumentWithoutAWindowOrADatabase) {
    // This call does the printing. `text` is empty before it, and the check on the data folder
    // would prove nothing.
    const Json& cat = catalogue();
    // The search covers the whole output, so no doc comment or other string in the catalogue may
    // contain this word followed by a space either.
    EXPECT_EQ(text.find("window "), std::string::npos);
    // Pins the two-space indent and `commands` as the first key, neither of which the parsed
    // document could show.
    EXPECT_TRUE(text.starts_with("{\n  \"commands\": ["));
    EXPECT_EQ(cat.size(), 3u);
    EXPECT_EQ(cat["events"].size(), golden_catalogue()["events"].size());
    // `is_empty` throws on a path that does not exist, so the folder has to be there before the
    // print.
    EXPECT_TRUE(std::filesystem::is_empty(root / "data")) << "the printing start touched the data folder";
}

TEST_F(PrintedCatalogue, CommandsCarryTheirKindsAndResultForms) {
    const Json& commands = catalogue()["commands"];
    const Json& catalogued = golden_catalogue()["commands"];
    ASSERT_EQ(commands.size(), catalogued.size());
    EXPECT_EQ(commands.front()["name"], "is_performance_overlay_enabled");
    // Kinds and result forms tallied alike over the printed and the checked-in commands.
    struct Tally {
        // `async` is counted independently, while each command falls into exactly one of the other
        // three. An async command returning a `builtin::Result` adds one to both `async` and
        // `wrapped`.
        int async = 0, wrapped = 0, absent = 0, plain = 0;
        bool operator==(const Tally&) const = default;
    };
    auto tally = [](const Json& list) {
        Tally t;
        for (const auto& c : list) {
            t.async += c["async"].get<bool>();
            // The null test has to come first, because the next branch reads keys inside the
            // result.
            if (c["result"].is_null()) ++t.absent;
            else if (c["result"]["kind"] == "reference" && c["result"]["identity"] == "builtin::Result") ++t.wrapped;
            else ++t.plain;
        }
        return t;
    };
    const Tally printed = tally(commands);
    EXPECT_TRUE(printed == tally(catalogued));
    // Two tallies would also agree if both lists lacked a form altogether. These checks make sure
    // that each form really occurs.
    EXPECT_GT(printed.async, 0);
    EXPECT_GT(printed.wrapped, 0);
    EXPECT_GT(printed.absent, 0);
    EXPECT_GT(printed.plain, 0);
    std::set<std::string> names;
    for (const auto& c : commands) {
        // `insert` reports false for a name already in the set, so a duplicate command fails here.
        EXPECT_TRUE(names.insert(c["name"].get<std::string>()).second);
        EXPECT_TRUE(c["deprecation"].is_null());
    }
    // These names must stay out of the printed list. Adding one of them as a command breaks this
    // test.
    for (auto left : {"make_screenshot", "agent_bridge_reject", "launch_native_app", "enumerate_os_windows"})
        EXPECT_FALSE(names.contains(left)) << left;
}

TEST_F(PrintedCatalogue, DocCommentsAreCarriedByteForByte) {
    struct Case {
        std::string_view command;
        std::string_view doc;
    };
    // The expected texts keep the space that follows the comment marker and join lines with a
    // newline. An empty comment line therefore shows as two newlines in a row, as in the entry for
    // `sleep`.
    const Case cases[] = {
        {"clipboard_read", " Читает текст и JSON канваса."},
        {"show_window_without_focus", " Показывает окно, не отдавая ему фокус"},
        {"retire_context_file_sync", " Запрещает новые sync-job контекста и ждёт завершения текущей перед удалением файлов."},
        {"format_browser_urls", " Один вызов обслуживает и адресную строку, и список поисковых подсказок."},
        {"close_context_tabs",
         " Закрывает все вкладки контекста и возвращает их скролл для персиста.\n Резолвится, когда id закрытых вкладок освобождены."},
        {"sleep",
         " Перевести систему в спящий режим.\n\n - `hibernate = false` — обычный \"сон\" (Suspend).\n - `hibernate = true` — гибернация (Hibernate)."},
        {"reveal_main_window",
         " Разворачивает main и делает его активным.\n - Windows: при отказе - повтор после закрытия миниатюры панели задач\n"
         " - macOS и Linux: штатная активация окна"},
        {"attach_window_to_parent",
         " Привязывает окно `label` к окну-родителю `parent_label`.\n `layer` — логический z-order слой среди child-окон одного parent."},
        {"present_attached_window",
         " Parent-relative logical bounds + native attach + non-activating show are\n applied in one main-thread turn. Any failure leaves the child concealed."},
        {"set_crash_dumps_enabled",
         " Создаёт или удаляет подключ LocalDumps; возвращает состояние, перечитанное из реестра.\n\n"
         " Отказ в окне UAC — не ошибка: возвращается прежнее состояние."},
        {"get_crash_dumps_enabled", " `true`, если подключ LocalDumps есть и `DumpFolder` указывает в наш каталог."},
    };
    for (const auto& c : cases) EXPECT_EQ(command(c.command)["doc"], c.doc) << c.command;
    // A command without a doc comment carries an empty string, not null.
    EXPECT_EQ(command("get_app_locale")["doc"], "");
}

TEST_F(PrintedCatalogue, ArgumentsTakeTheirDeclaredNamesAndForms) {
    const Json& search = command("search_file_browser")["args"];
    // Stops the test on a wrong count, since the lines below index into the list.
    ASSERT_EQ(search.size(), 4u);
    EXPECT_EQ(search[0]["name"], "root_str");
    EXPECT_EQ(search[0]["type"]["form"], "inline");
    EXPECT_EQ(search[0]["type"]["identity"], "builtin::String");
    // An inline type carries its whole structure beside its identity, whereas the second argument,
    // checked next, is the bare primitive with neither.
    EXPECT_EQ(search[0]["type"]["structure"], (Json{{"kind", "primitive"}, {"primitive", "str"}}));
    EXPECT_EQ(search[1]["type"], (Json{{"kind", "primitive"}, {"primitive", "str"}}));
    // This type wraps another, so the primitive is read one level down, in `inner`.
    EXPECT_EQ(search[2]["type"]["inner"]["primitive"], "usize");

    for (const auto& arg : command("stop_search_file_browser")["args"]) {
        EXPECT_EQ(arg["type"]["kind"], "nullable");
        EXPECT_EQ(arg["type"]["inner"]["identity"], "builtin::String");
    }
    const Json& cancel = command("canvas_pending_cut_cancel")["args"];
    ASSERT_EQ(cancel.size(), 1u);
    EXPECT_EQ(cancel[0]["name"], "operation_id");
    EXPECT_TRUE(command("canvas_clipboard_read")["args"].empty());

    const Json& on_update = command("start_copy_job")["args"][1];
    EXPECT_EQ(on_update["name"], "on_update");
    EXPECT_EQ(on_update["type"]["form"], "plain");
    EXPECT_EQ(on_update["type"]["arguments"][0]["name"], "TSend");
    // Only the end of the path is compared, so the type may move to another module without
    // breaking the test.
    EXPECT_EQ(on_update["type"]["arguments"][0]["type"]["identity"].get<std::string>().ends_with("::CopyJobUpdate"), true);

    const Json& secret = command("keychain_set_secret")["args"][1]["type"];
    EXPECT_EQ(secret["identity"], "builtin::Vec");
    EXPECT_EQ(secret["structure"]["element"]["primitive"], "u8");

    const Json& present = command("present_attached_window");
    EXPECT_EQ(present["args"][1]["name"], "parent_label");
    // A type with no value prints as a tuple with an empty `elements` array. That differs from a
    // null `result`, which the tally above counts as absent.
    EXPECT_EQ(present["result"]["arguments"][0]["type"], (Json{{"kind", "tuple"}, {"elements", Json::array()}}));
    EXPECT_EQ(present["result"]["arguments"][1]["type"]["identity"], "builtin::String");
}

TEST_F(PrintedCatalogue, OneResultAndOneJsonResultEntry) {
    // `Result` is counted by its full identity, but `JsonResult` by its short name, so a second
    // type of that name under another path would be caught too.
    int results = 0, json_results = 0;
    for (const auto& t : catalogue()["types"]) {
        results += t["identity"] == "builtin::Result";
        json_results += t["name"] == "JsonResult";
    }
    EXPECT_EQ(results, 1);
    EXPECT_EQ(json_results, 1);
    const Json& json_result = type("JsonResult");
    EXPECT_EQ(json_result["identity"], "merivane_lib::types::json_result::JsonResult");
    // Plain strings in the braces build the array `["T","E"]`, while key and value pairs, as in
    // the last check, build an object.
    EXPECT_EQ(json_result["generics"], (Json{"T", "E"}));
    EXPECT_EQ(json_result["structure"]["attributes"]["tag"], "status");
    EXPECT_EQ(json_result["structure"]["attributes"]["content"], "data");
    EXPECT_EQ(json_result["structure"]["variants"][0]["fields"][0]["type"], (Json{{"kind", "generic"}, {"name", "T"}}));
}

// The variants' wire names, as the catalogue's attributes give them.
std::vector<std::string> wire_variants(const Json& type) {
    const Json& s = type["structure"];
    // Stays in force when the enum has no renaming attribute of its own.
    wire::Rename rule = wire::Rename::None;
    // Takes the names used for reading, because the test compares them with what the program's
    // readers accept.
    if (s["attributes"].contains("rename_all_on_read")) {
        std::string r = s["attributes"]["rename_all_on_read"];
        // Any rule string not matched by the first three falls through to kebab-case, so a further
        // rule needs its own branch here.
        rule = r == "camelCase" ? wire::Rename::CamelCase
             : r == "lowercase" ? wire::Rename::LowerCase
             : r == "snake_case" ? wire::Rename::SnakeCase
                                 : wire::Rename::KebabCase;
    }
    std::vector<std::string> out;
    for (const auto& v : s["variants"]) {
        // A name given on the variant itself beats the rule for the whole enum and is taken as it
        // stands. The order of the catalogue is kept, which the caller's comparison depends on.
        if (v["attributes"].contains("rename_on_read")) out.push_back(v["attributes"]["rename_on_read"]);
        else out.push_back(wire::apply_rename(v["name"].get<std::string>(), rule, true));
    }
    return out;
}

TEST_F(PrintedCatalogue, LiveEnumReadersNameExactlyTheCataloguesVariants) {
    // Fills the cache before the program starts, so that the lookups in the loop do not launch a
    // printing run beside it.
    catalogue();
    ChildProcess child(MERIVANE_BINARY, {}, env(), root.string());
    const auto window = first_window_line(child, 30s);
    ASSERT_TRUE(window.has_value()) << child.stderr_text();
    // The token goes into the query unescaped, which works because the window line pattern admits
    // only letters, digits, underscore and hyphen.
    auto ws = WsClient::connect(window->port, "/ipc?token=" + window->token);
    ASSERT_TRUE(ws.has_value()) << ws.error().render();

    struct Case {
        std::string_view command;
        std::string_view arg;  // the key the page sends
        Json args;             // the other arguments
    };
    // Where a command takes more arguments than the enum, they are supplied, so that the error is
    // about the variant and not about a missing key.
    const Case cases[] = {
        {"analytics_set_telegram_status", "status", Json::object()},
        {"resolve_password_import_conflicts", "action", Json::object()},
        {"set_site_permission", "value", Json{{"id", "a"}, {"key", "b"}}},
        {"get_modifier_state", "key", Json::object()},
        {"set_display_mode", "mode", Json::object()},
    };
    int id = 1;
    for (const auto& c : cases) {
        const Json& cmd = command(c.command);
        std::string declared;
        // The catalogue holds the declared names, while the page sends camelCase: `parent_label`
        // becomes `parentLabel`. If nothing matches, `declared` stays empty and the assertion
        // below stops the test.
        for (const auto& a : cmd["args"])
            if (wire::apply_rename(a["name"].get<std::string>(), wire::Rename::CamelCase, false) == c.arg)
                declared = a["type"]["identity"].get<std::string>();
        ASSERT_FALSE(declared.empty()) << c.command;
        // Points into the kept document, which no longer changes, so it stays valid through the
        // loop body.
        const Json* described = nullptr;
        for (const auto& t : catalogue()["types"])
            if (t["identity"] == declared) described = &t;
        ASSERT_NE(described, nullptr) << declared;

        Json args = c.args;
        args[std::string(c.arg)] = "no-such-variant";
        ASSERT_TRUE((*ws)->send(Json{{"id", id}, {"cmd", c.command}, {"args", args}}.dump()).has_value());
        // Skips messages without this id, such as events. The id is captured by value and raised
        // only after the read, so the match is against the request just sent.
        auto reply = (*ws)->read_until([id](const Json& m) { return m.contains("id") && m["id"] == id; }, 10s);
        ++id;
        ASSERT_TRUE(reply.has_value()) << c.command;
        ASSERT_TRUE(reply->contains("err")) << reply->dump();
        // An error may be text or a structured value. Dumping the latter still leaves the message
        // searchable, since JSON does not escape backticks.
        std::string err = (*reply)["err"].is_string() ? (*reply)["err"].get<std::string>() : (*reply)["err"].dump();
        auto at = err.find("unknown variant `no-such-variant`, expected ");
        ASSERT_NE(at, std::string::npos) << err;
        std::vector<std::string> named;
        const Regex quoted("`([^`]*)`");
        // Cuts off the rejected name, which is quoted in the same way and would otherwise be
        // collected as a variant. From a tail such as ", expected `a` or `b`" the pattern yields a
        // and b.
        std::string tail = err.substr(at + std::string_view("unknown variant `no-such-variant`").size());
        for (const auto& m : regex_search_all(tail, quoted)) named.push_back(m[1]);
        // Compares whole lists, so a missing variant, an extra one or a different order all fail.
        EXPECT_EQ(named, wire_variants(*described)) << c.command << ": " << err;
    }
    // The program has to answer the signal by ending with code 0 within 20 seconds.
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(20s), 0);
}

} // namespace
} // namespace merivane::testing
