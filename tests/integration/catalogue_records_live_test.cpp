#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <string>

#include "framework/test_support.hpp"
#include "integration/child_process.hpp"
#include "integration/program_root.hpp"
#include "integration/window_line.hpp"
#include "support/json.hpp"
#include "types/catalogue_shape.hpp"

// The database status and probe replies of the running program, held against the catalogue that
// the same program prints; and doc texts of the records as the catalogue carries them.
namespace merivane::testing {
namespace {

using namespace std::chrono_literals;
using framework::testing::WsClient;

class RecordCatalogue : public merivane::testing::ProgramRootTest {
protected:
    RecordCatalogue() : ProgramRootTest("mv-records-") {}

    void SetUp() override {
        ProgramRootTest::SetUp();
        printed = Json::parse(print_type_catalogue(MERIVANE_BINARY));
    }

    const Json& entry(std::string_view identity) const {
        for (const auto& t : printed["types"])
            if (t["identity"] == identity) return t;
        throw std::runtime_error("no type " + std::string(identity));
    }
    // The success type of a command's result (inside the result wrapper when it has one).
    Json success_type(std::string_view command) const {
        for (const auto& c : printed["commands"]) {
            if (c["name"] != command) continue;
            const Json& result = c["result"];
            if (result["kind"] == "reference" && result["identity"] == "builtin::Result")
                return result["arguments"][0]["type"];
            return result;
        }
        throw std::runtime_error("no command " + std::string(command));
    }

    Json printed;
};

std::optional<Json> records_call(WsClient& ws, int id, const std::string& cmd, std::chrono::milliseconds timeout,
                                 const Json& args = Json::object()) {
    if (!ws.send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump())) return std::nullopt;
    auto reply = ws.read_until([id](const Json& m) { return m.contains("id") && m["id"] == id; }, timeout);
    if (!reply) return std::nullopt;
    return *reply;
}

TEST_F(RecordCatalogue, StatusAndProbeRepliesHaveTheCataloguesKeysOrderAndKinds) {
    const Json status_type = success_type("get_db_embedded_status");
    const Json probe_type = success_type("probe_db_embedded");
    ASSERT_EQ(status_type["identity"], "merivane_lib::plugins::db::types::DbEmbeddedStatus");
    ASSERT_EQ(probe_type["identity"], "merivane_lib::plugins::db::types::DbEmbeddedProbe");
    catalogue_shape::Shapes shapes(printed["types"]);

    ChildProcess child(MERIVANE_BINARY, {}, env(), root.string());
    const auto window = first_window_line(child, 30s);
    ASSERT_TRUE(window.has_value()) << child.stderr_text();
    auto ws = WsClient::connect(window->port, "/ipc?token=" + window->token);
    ASSERT_TRUE(ws.has_value()) << ws.error().render();

    // Before the database is opened, after the probe has opened it, and once more.
    auto before = records_call(**ws, 1, "get_db_embedded_status", 30s);
    ASSERT_TRUE(before.has_value() && before->contains("ok")) << (before ? before->dump() : "no reply");
    EXPECT_EQ(shapes.mismatch(status_type, (*before)["ok"]), "") << before->dump();

    auto probe = records_call(**ws, 2, "probe_db_embedded", 60s);
    ASSERT_TRUE(probe.has_value() && probe->contains("ok")) << (probe ? probe->dump() : "no reply");
    EXPECT_EQ(shapes.mismatch(probe_type, (*probe)["ok"]), "") << probe->dump();
    EXPECT_GT((*probe)["ok"]["tableCount"].get<std::int64_t>(), 0);

    auto after = records_call(**ws, 3, "get_db_embedded_status", 30s);
    ASSERT_TRUE(after.has_value() && after->contains("ok")) << (after ? after->dump() : "no reply");
    EXPECT_EQ(shapes.mismatch(status_type, (*after)["ok"]), "") << after->dump();
    EXPECT_EQ((*after)["ok"]["workerRunning"], true) << after->dump();
    EXPECT_TRUE((*after)["ok"]["storagePath"].is_string()) << after->dump();

    // The pool subscriptions and the sort preferences answer in their catalogue types too.
    struct PoolCall {
        std::string command;
        Json args;
    };
    const PoolCall pool_calls[] = {
        {"db_subscribe_pool_snapshot", {{"input", {{"name", "pool.appState"}}}}},
        {"db_subscribe_pool_changes", {{"input", {{"name", "pool.cefProfile"}}}}},
        {"db_query_file_browser_sort_preferences", Json::object()},
    };
    int next_id = 4;
    Json snapshot;
    for (const auto& c : pool_calls) {
        auto reply = records_call(**ws, next_id++, c.command, 30s, c.args);
        ASSERT_TRUE(reply.has_value() && reply->contains("ok")) << c.command << ": " << (reply ? reply->dump() : "no reply");
        EXPECT_EQ(shapes.mismatch(success_type(c.command), (*reply)["ok"]), "") << reply->dump();
        if (c.command == "db_subscribe_pool_snapshot") snapshot = (*reply)["ok"];
    }
    ASSERT_EQ(snapshot["initialRows"].size(), 1u) << snapshot.dump();
    Json not_a_row = snapshot;
    not_a_row["initialRows"][0] = Json::array({1, 2});
    EXPECT_NE(shapes.mismatch(success_type("db_subscribe_pool_snapshot"), not_a_row), "");

    // The checker itself refuses a reply that lost a key or changed a kind.
    Json broken = (*after)["ok"];
    broken.erase("startupError");
    EXPECT_NE(shapes.mismatch(status_type, broken), "");
    broken = (*probe)["ok"];
    broken["openedInMs"] = "5";
    EXPECT_NE(shapes.mismatch(probe_type, broken), "");

    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(20s), 0);
}

TEST_F(RecordCatalogue, PoolRowsAreListsOfMapsFromTextToTheLiveValue) {
    const std::string db = "merivane_lib::plugins::db::types::";
    struct Case {
        std::string_view type, field;
    };
    const Case cases[] = {{"SubscribePoolSnapshotOutput", "initial_rows"},
                          {"SubscribePoolChangesOutput", "initial_changes"},
                          {"DbPoolSnapshotPayload", "rows"},
                          {"DbPoolChangesSet", "changes"}};
    for (const auto& c : cases) {
        const Json& t = entry(db + std::string(c.type));
        EXPECT_EQ(t["structure"]["attributes"]["rename_all_on_write"], "camelCase") << c.type;
        Json field;
        for (const auto& f : t["structure"]["fields"])
            if (f["name"] == c.field) field = f["type"];
        ASSERT_EQ(field["identity"], "builtin::Vec") << c.type;
        const Json& row = field["arguments"][0]["type"];
        EXPECT_EQ(row["identity"], "builtin::HashMap") << c.type;
        EXPECT_EQ(row["arguments"][0]["type"]["identity"], "builtin::String") << c.type;
        EXPECT_EQ(row["arguments"][1]["type"]["identity"], db + "DbLiveValue") << c.type;
        EXPECT_EQ(row["structure"]["kind"], "map") << c.type;
    }
    for (std::string_view name : {"DbPoolChangesPayload", "DbProjectionInvalidatedPayload"})
        EXPECT_EQ(entry(db + std::string(name))["structure"]["attributes"]["rename_all_on_write"], "camelCase") << name;

    const Json prefs = success_type("db_query_file_browser_sort_preferences");
    ASSERT_EQ(prefs["identity"], "builtin::Vec");
    EXPECT_EQ(prefs["arguments"][0]["type"]["identity"], db + "file_browser::FileBrowserSortPreference");
    const Json& pref = entry(db + "file_browser::FileBrowserSortPreference");
    EXPECT_EQ(pref["location"]["file"], "src/plugins/db/types/file_browser");
    EXPECT_EQ(pref["structure"]["attributes"]["rename_all_on_write"], "camelCase");
    EXPECT_EQ(entry("merivane_lib::plugins::canvas_clipboard::command::CanvasClipboardRead")["structure"]["attributes"]
                   ["rename_all_on_write"],
              "camelCase");
}

TEST_F(RecordCatalogue, DocTextsAreCarriedByteForByte) {
    struct Case {
        std::string_view identity;
        std::string_view member;  // empty: the type's own doc; else the field or variant
        std::string_view doc;
    };
    const Case cases[] = {
        {"merivane_lib::plugins::notifications::envelope::NotificationContent", "",
         " Текст уведомления в том виде, в каком его показывает операционная система. Он же —\n"
         " то, что рисует оболочка, если у вида нет собственного оформления."},
        {"merivane_lib::plugins::notifications::envelope::NotificationContent", "icon",
         " Картинка уведомления: аватар отправителя или логотип приложения-источника.\n"
         " В системный тост уходит только `data:`-URL, путь показывает лишь оболочка"},
        {"merivane_lib::types::privacy_permissions::PrivacyPermissionStatus", "",
         " Статус разрешения. Разрешения, о которых пользователя ещё не спрашивали,\n в список не попадают."},
        {"merivane_lib::plugins::browser::extensions::types::ExtensionOpStatus", "NoRegistry",
         " Реестр расширений ещё не привязан к профилю."},
        {"merivane_lib::plugins::agent::bridge::types::AgentBridgeRequest", "chat_id",
         " Чат, инициировавший запрос — `None` для разовых запросов без\n"
         " персистентной истории (например, quick-test). Отдельное имя поля —\n"
         " у `TelegramChatChoice.chats[].chat_id` тот же ключ означает id\n"
         " мессенджер-чата, а не чата ИИ-агента."},
        {"merivane_lib::plugins::agent::bridge::types::AgentOperationTimeoutEvent", "",
         " Бэкенд перестал ждать ответ на запрос с данным id (см.\n"
         " `HUMAN_RESPONSE_TIMEOUT` в `bridge/mod`) — очередь на фронтенде должна\n"
         " убрать его сама, иначе он остаётся в списке ожидающих, хотя ответ на него\n"
         " уже никто не примет."},
        {"merivane_lib::plugins::agent::tools::progress::AgentToolProgressEvent", "chat_id",
         " `None` для разовых запросов без персистентной истории (например,\n"
         " quick-test) — тот же случай, что и у `AgentBridgeRequest::chat_id`."},
        {"merivane_lib::plugins::browser::extensions::types::ExtensionMenuItem", "radio_group",
         " Синтетический id радио-группы (только у `radio`, иначе `None`). Одинаков\n"
         " для соседних radio одного ряда — для отрисовки эксклюзивной группы."},
    };
    for (const auto& c : cases) {
        const Json& t = entry(c.identity);
        if (c.member.empty()) {
            EXPECT_EQ(t["doc"], c.doc) << c.identity;
            continue;
        }
        // A record's field, a variant, or a field of a variant, by declared name.
        std::string found;
        const Json& s = t["structure"];
        auto scan_fields = [&](const Json& fields) {
            for (const auto& f : fields)
                if (f.value("name", "") == c.member && found.empty()) found = f["doc"];  // first holder
        };
        if (s["kind"] == "record") scan_fields(s["fields"]);
        else
            for (const auto& v : s["variants"]) {
                if (v["name"] == c.member) found = v["doc"];
                scan_fields(v["fields"]);
            }
        EXPECT_EQ(found, c.doc) << c.identity << " " << c.member;
    }
    // Four lines, the first two quoted.
    const std::string request = entry("merivane_lib::plugins::agent::bridge::types::AgentOperationRequestEvent")["doc"];
    EXPECT_TRUE(request.starts_with(" Бэкенд просит фронтенд показать запрос на подтверждение файловой операции\n"
                                    " или выбор чата Telegram.\n"))
        << request;
    EXPECT_EQ(std::count(request.begin(), request.end(), '\n'), 3) << request;
}

} // namespace
} // namespace merivane::testing
