/*
 * Checks the printed description of the mutation input and the analytics event, then compares the
 * printed mutation names with those a running program accepts. The fixture parses the catalogue
 * and indexes its types by identity with pointers into the parsed document. The first two tests
 * work on that document alone. The last one also starts the program, sends a mutation with an
 * unknown name over its WebSocket and matches the list of names in the refusal against the
 * catalogue.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/test_support.hpp"
#include "integration/child_process.hpp"
#include "integration/program_root.hpp"
#include "integration/window_line.hpp"
#include "support/json.hpp"

// The mutation input and the analytics event as the built program prints them, and the live
// mutation reader's names against the printed ones.
namespace merivane::testing::catalogue_mutation_program_test {
namespace {

using namespace std::chrono_literals;
using framework::testing::WsClient;

constexpr std::string_view kMutationModule = "merivane_lib::plugins::db::types::mutation";
constexpr std::string_view kEventsModule = "merivane_lib::analytics::events";

class PrintedMutationCatalogue : public ProgramRootTest {
protected:
    PrintedMutationCatalogue() : ProgramRootTest("mv-mutcat-") {}

    void SetUp() override {
        ProgramRootTest::SetUp();
        doc = Json::parse(print_type_catalogue(MERIVANE_BINARY));
        // The map stores addresses of elements inside doc, so the loop variable has to be a
        // reference; the address of a copy would dangle. For the same reason doc must not be
        // reassigned or have its types changed once the index is built.
        for (const auto& t : doc["types"]) by_identity[t["identity"].get<std::string>()] = &t;
    }
    // Joins module and name with "::" to form the identity used as the key, and throws if there is
    // no such type.
    const Json& type(std::string_view module, std::string_view name) {
        auto at = by_identity.find(std::string(module) + "::" + std::string(name));
        if (at == by_identity.end()) throw std::runtime_error("no type " + std::string(name));
        return *at->second;
    }
    // A missing command and a command without this argument both fall through to the same throw,
    // so the message names both.
    const Json& argument(std::string_view command, std::string_view arg) {
        for (const auto& c : doc["commands"])
            if (c["name"] == command)
                for (const auto& a : c["args"])
                    if (a["name"] == arg) return a["type"];
        throw std::runtime_error("no argument " + std::string(arg) + " of " + std::string(command));
    }
    // The printed field of a record by its declared name.
    static const Json& field(const Json& record, std::string_view name) {
        for (const auto& f : record["structure"]["fields"])
            if (f["name"] == name) return f;
        throw std::runtime_error("no field " + std::string(name));
    }

    Json doc;
    std::map<std::string, const Json*> by_identity;
};

TEST_F(PrintedMutationCatalogue, MutationInputNamesItsSeventySevenRecordsInItsModule) {
    EXPECT_EQ(argument("db_execute_mutation", "input")["identity"], std::string(kMutationModule) + "::ExecuteMutationInput");
    // The multiset keeps repeated names, so its size counts the types of the module. The set built
    // from it below counts distinct names, and equal sizes show that no name occurs twice.
    std::multiset<std::string> in_module;
    for (const auto& t : doc["types"])
        if (t["module"] == kMutationModule) in_module.insert(t["name"].get<std::string>());
    EXPECT_EQ(in_module.size(), 79u);
    EXPECT_EQ(std::set<std::string>(in_module.begin(), in_module.end()).size(), 79u);

    const Json& input = type(kMutationModule, "ExecuteMutationInput");
    const Json& variants = input["structure"]["variants"];
    // Three counts are in play: 79 types in the module, 77 variants of the input and, further
    // down, 59 distinct records that the variants carry. Some variants share a record, so a new
    // mutation may change the second count without changing the third.
    ASSERT_EQ(variants.size(), 77u);
    EXPECT_EQ(variants.front()["name"], "AppStateSetActive");
    EXPECT_EQ(variants.front()["attributes"]["rename_on_read"], "appState.setActive");
    EXPECT_EQ(variants.back()["attributes"]["rename_on_write"], "searchHistory.record");
    std::map<std::string, int> uses;
    for (const auto& v : variants) {
        const std::string record = v["fields"][0]["type"]["identity"];
        ASSERT_TRUE(record.starts_with(kMutationModule)) << record;
        // Skips the module and the two characters of "::", which leaves the bare record name, such
        // as IdMutationArgs.
        ++uses[record.substr(kMutationModule.size() + 2)];
    }
    // Has to come before the lookups below, because operator[] on a map inserts a missing key and
    // would change the size.
    EXPECT_EQ(uses.size(), 59u);
    EXPECT_EQ(uses["IdMutationArgs"], 8);
    EXPECT_EQ(uses["CanvasObjectRemoveArgs"], 4);
    // Fixed indices pin the order of the variants, so one inserted earlier shifts these two
    // checks.
    EXPECT_EQ(variants[29]["fields"][0]["type"]["identity"], std::string(kMutationModule) + "::CanvasAppCreateArgs");
    EXPECT_EQ(variants[30]["attributes"]["rename_on_read"], "canvasApp.restore");

    EXPECT_EQ(type(kMutationModule, "CanvasAppType")["doc"],
              " Чем является карточка холста: вкладкой браузера или окном нативного\n приложения.");
    const Json& create = type(kMutationModule, "CanvasAppCreateArgs");
    // Optional and nullable are recorded separately. Here icon is both, app_type is optional but
    // refers straight to its type, and expected_owner_id below is nullable yet not optional.
    EXPECT_EQ(field(create, "icon")["optional"], true);
    EXPECT_EQ(field(create, "icon")["type"]["kind"], "nullable");
    EXPECT_EQ(field(create, "app_type")["optional"], true);
    EXPECT_EQ(field(create, "app_type")["type"]["identity"], std::string(kMutationModule) + "::CanvasAppType");
    EXPECT_EQ(field(create, "url")["optional"], false);
    const Json& owner = field(type(kMutationModule, "TutorialResetArgs"), "expected_owner_id");
    EXPECT_EQ(owner["optional"], false);
    EXPECT_EQ(owner["type"]["kind"], "nullable");
    // Declared `reference`, with "ref" as its own wire name both ways.
    const Json& upsert = type(kMutationModule, "ImageCacheUpsertArgs");
    std::vector<std::string> upsert_fields;
    for (const auto& f : upsert["structure"]["fields"]) upsert_fields.push_back(f["name"]);
    EXPECT_EQ(upsert_fields, (std::vector<std::string>{"id", "kind", "reference", "url"}));
    EXPECT_EQ(field(upsert, "reference")["attributes"]["rename_on_read"], "ref");
    EXPECT_EQ(field(upsert, "reference")["attributes"]["rename_on_write"], "ref");
}

TEST_F(PrintedMutationCatalogue, AnalyticsCaptureTakesTheDescribedEvent) {
    EXPECT_EQ(argument("analytics_capture", "event")["identity"], std::string(kEventsModule) + "::AnalyticsEvent");
    const Json& event = type(kEventsModule, "AnalyticsEvent");
    const Json& variants = event["structure"]["variants"];
    ASSERT_EQ(variants.size(), 42u);
    int fields = 0, nullable = 0;
    for (const auto& v : variants)
        for (const auto& f : v["fields"]) {
            ++fields;
            // The comparison adds 1 for a nullable field and 0 otherwise. The 8 nullable fields
            // are still not optional, as the next check requires of all 103.
            nullable += f["type"]["kind"] == "nullable";
            EXPECT_EQ(f["optional"], false);
        }
    EXPECT_EQ(fields, 103);
    EXPECT_EQ(nullable, 8);
    int enums = 0;
    // Counts whatever the module holds besides AnalyticsEvent itself, so a new helper type there
    // changes the 27 and must carry the snake_case rule as well.
    for (const auto& t : doc["types"])
        if (t["module"] == kEventsModule && t["name"] != "AnalyticsEvent") {
            ++enums;
            EXPECT_EQ(t["structure"]["attributes"]["rename_all_on_read"], "snake_case") << t["name"];
        }
    EXPECT_EQ(enums, 27);
}

TEST_F(PrintedMutationCatalogue, LiveMutationReaderNamesTheCataloguesVariantsInOrder) {
    // Builds the names as the refusal lists them, each in backticks and separated by ", ", in
    // catalogue order. The text begins with `appState.setActive`.
    std::string expected;
    for (const auto& v : type(kMutationModule, "ExecuteMutationInput")["structure"]["variants"])
        expected += (expected.empty() ? "`" : ", `") + v["attributes"]["rename_on_read"].get<std::string>() + "`";

    ChildProcess child(MERIVANE_BINARY, {}, env(), root.string());
    const auto window = first_window_line(child, 30s);
    // Fatal, because the port and the token needed for the connection are read from this value.
    ASSERT_TRUE(window.has_value()) << child.stderr_text();
    auto ws = WsClient::connect(window->port, "/ipc?token=" + window->token);
    ASSERT_TRUE(ws.has_value()) << ws.error().render();
    // The name zzz matches no variant, so the reader has to refuse the request and list what it
    // accepts, and no mutation is carried out.
    const Json request{{"id", 1},
                       {"cmd", "db_execute_mutation"},
                       {"args", {{"input", {{"name", "zzz"}, {"args", Json::object()}}}}}};
    ASSERT_TRUE((*ws)->send(request.dump()).has_value());
    // The predicate passes over messages without an id or with another one, and waits up to 10
    // seconds for the answer to request 1.
    auto reply = (*ws)->read_until([](const Json& m) { return m.contains("id") && m["id"] == 1; }, 10s);
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(reply->contains("err")) << reply->dump();
    // Only a string can end with the expected text. Another kind of err is dumped so that the
    // failure message shows it.
    const std::string err = (*reply)["err"].is_string() ? (*reply)["err"].get<std::string>() : (*reply)["err"].dump();
    const std::string refusal = "unknown variant `zzz`, expected one of " + expected;
    // Matching the end leaves room for a prefix before the refusal, while the list must still
    // agree in content, order and length.
    ASSERT_TRUE(err.ends_with(refusal)) << err;
    // Shutdown is part of the test: after SIGTERM, wait has to report 0 within 20 seconds.
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(20s), 0);
}

} // namespace
} // namespace merivane::testing::catalogue_mutation_program_test
