/*
 * Asks the program to print its type catalogue as JSON and holds the result against tables written
 * out below. The fixture parses the output and indexes the entries by name; a group of formatting
 * functions then folds an entry's nested types, fields and attributes into one compact line, so
 * that a whole shape is compared as a single string. One table gives module, rules and shape, a
 * second lists further type names of the browser events' module, and a third holds doc texts. The
 * tests combine these tables, so a type added to or removed from that module has to be changed in
 * them as well.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "integration/program_root.hpp"
#include "support/json.hpp"

// The printed catalogue entries of the window, browser, system, agent, sign-in, permission,
// copy-job and browser-event records, each held against its expected name, module, rules,
// shape and doc texts. Shapes are written compactly: "{name:type,...}" for named fields, "(...)"
// for unnamed ones, "A|B" for unit variants; `text`, `path` and `[T]` are the built-in text, path
// and list, `@Name` a reference to a named entry, `?T` nullable, and "[attr]" a field's attributes.
namespace merivane::testing {
namespace {

// GoogleTest builds a new fixture for each test, so the program prints its catalogue again each
// time and no test sees another's data.
class PrintedEntries : public merivane::testing::ProgramRootTest {
protected:
    PrintedEntries() : ProgramRootTest("mv-entries-") {}

    void SetUp() override {
        ProgramRootTest::SetUp();
        printed = Json::parse(print_type_catalogue(MERIVANE_BINARY));
        // The index stores pointers into printed, so printed must not be reassigned or have its
        // types changed afterwards. A multimap keeps entries that share a name, where a plain map
        // would hide the second.
        for (const auto& t : printed["types"]) by_name.emplace(t["name"].get<std::string>(), &t);
    }

    // The entry named `name`, which must be the only one of that name.
    const Json* entry(const std::string& name) const {
        // An empty range means the name is missing, and a range longer than one means it was
        // printed more than once. Both give nullptr, so callers need a single check for the two
        // cases.
        auto [first, last] = by_name.equal_range(name);
        if (first == last || std::next(first) != last) return nullptr;
        return first->second;
    }

    Json printed;
    std::multimap<std::string, const Json*> by_name;
};

// Parts are joined in the order in which the object yields its items, so an expected text such as
// "camelCase,tag=target,content=request" fixes the order as well as the values. An empty object
// gives "", which is what the tables use for no rules.
std::string entry_attributes(const Json& attributes) {
    std::string out;
    auto add = [&](const std::string& part) { out += (out.empty() ? "" : ",") + part; };
    for (const auto& [key, value] : attributes.items()) {
        // When reading and writing share one rule, the read half is dropped here and the write
        // half below prints the bare value, so the pair becomes just "camelCase". If the two
        // differ, or only one is present, each is printed as key=value and the difference shows.
        if (key == "rename_all_on_read" && attributes.contains("rename_all_on_write") &&
            attributes["rename_all_on_write"] == value)
            continue;
        if (key == "rename_all_on_write" && attributes.value("rename_all_on_read", Json()) == value) {
            add(value.get<std::string>());
            continue;
        }
        // A field name that is the same both ways is also printed once, but with its key: only the
        // rename_on_write part remains.
        if (key == "rename_on_read" && attributes.value("rename_on_write", Json()) == value) continue;
        // A flag that is true prints as its bare name, such as "default_when_missing"; a false one
        // still appears, as key=false. Strings lose their JSON quotes, and other values are
        // printed as JSON.
        if (value.is_boolean() && value.get<bool>()) add(key);
        else add(key + "=" + (value.is_string() ? value.get<std::string>() : value.dump()));
    }
    return out;
}

// Calls itself for inner types, so nesting of any depth becomes one text. A nullable reference to
// builtin::String first gives "?", then "text", together "?text"; a list of those would be
// "[?text]".
std::string entry_type(const Json& t) {
    const std::string kind = t["kind"];
    if (kind == "primitive") return t["primitive"];
    if (kind == "nullable") return "?" + entry_type(t["inner"]);
    if (kind == "opaque") return "opaque:" + t["target"].get<std::string>();
    if (kind == "generic") return t["name"];
    if (kind == "tuple") {
        std::string out = "(";
        // The text already holds "(", so its length is 1 only before the first element, and just
        // the later ones get a comma: two texts become "(text,text)".
        for (const auto& e : t["elements"]) out += (out.size() > 1 ? "," : "") + entry_type(e);
        return out + ")";
    }
    if (kind == "reference") {
        const std::string identity = t["identity"];
        // The built-in names are tested before the general rule below, which would otherwise print
        // them as "@String", "@PathBuf" and "@Vec<...>".
        if (identity == "builtin::String") return "text";
        if (identity == "builtin::PathBuf") return "path";
        if (identity == "builtin::Vec") return "[" + entry_type(t["arguments"][0]["type"]) + "]";
        // Only the last part of the identity is kept: "merivane_lib::types::rect::Rect" becomes
        // "@Rect". A shape therefore doesn't show which module a referenced type belongs to.
        std::string out = "@" + identity.substr(identity.rfind("::") + 2);
        if (!t["arguments"].empty()) {
            out += "<";
            // Arguments carry their parameter names, so a swapped pair is noticed:
            // "@JsonResult<T=@AudioState,E=@Error>" differs from the same types under exchanged
            // names.
            for (std::size_t i = 0; i < t["arguments"].size(); ++i)
                out += (i ? "," : "") + t["arguments"][i]["name"].get<std::string>() + "=" +
                       entry_type(t["arguments"][i]["type"]);
            out += ">";
        }
        return out;
    }
    // A kind not handled above is printed in angle brackets instead of being dropped, so it shows
    // up as a mismatch in the compared shape.
    return "<" + kind + ">";
}

// The brackets depend on named alone, and an empty list still prints them, so a record without
// fields becomes "()" or "{}".
std::string entry_fields(const Json& fields, bool named) {
    std::string out = named ? "{" : "(";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Json& f = fields[i];
        out += i ? "," : "";
        if (named) out += f["name"].get<std::string>() + ":";
        out += entry_type(f["type"]);
        // Marks follow the type they belong to, with the optional mark before the attributes. In
        // CopyJobRequest this gives "replace_existing:bool[default_when_missing]".
        if (f["optional"].get<bool>()) out += "[optional]";
        if (!f["attributes"].empty()) out += "[" + entry_attributes(f["attributes"]) + "]";
    }
    return out + (named ? "}" : ")");
}

std::string entry_shape(const Json& structure) {
    // Any form other than "named" takes the round brackets, so a record with no fields and no
    // named form reads "()", as the table expects for FoldWindowEvent.
    if (structure["kind"] == "record") return entry_fields(structure["fields"], structure["form"] == "named");
    std::string out;
    for (const auto& v : structure["variants"]) {
        // Variants are separated by "|" in printed order, so reordering them fails the comparison.
        // One that is neither named nor unnamed adds nothing after its name, as in
        // "Started|Finished", while one with a payload reads "FsApproval(@AgentFsApprovalResult)".
        out += (out.empty() ? "" : "|") + v["name"].get<std::string>();
        if (v["form"] == "named") out += entry_fields(v["fields"], true);
        if (v["form"] == "unnamed") out += entry_fields(v["fields"], false);
        if (!v["attributes"].empty()) out += "[" + entry_attributes(v["attributes"]) + "]";
    }
    return out;
}

// One row per type, compared as whole strings: a renamed field, a changed type or a different
// order in the program needs the same change in its row.
struct ExpectedEntry {
    std::string_view name;
    std::string_view module;  // under merivane_lib::
    std::string_view rules;   // the container's attributes, "" for none
    std::string_view shape;
};

// clang-format off
const ExpectedEntry kExpectedEntries[] = {
    // Window, system and agent records.
    {"FoldWindowEvent", "types::unfolding_window", "", "()"},
    {"UnfoldWindowEvent", "types::unfolding_window", "", "()"},
    {"MainWindowFullscreenChangedEvent", "types::window_mode", "", "{fullscreen:bool}"},
    {"AppDisplayMode", "plugins::set_do_not_disturb::controller", "camelCase", "Windowed|Fullscreen"},
    {"Rect", "types::rect", "", "{x:i32,y:i32,width:i32,height:i32}"},
    {"AttachedWindowBounds", "plugins::window::attach_window", "camelCase", "{x:f64,y:f64,width:f64,height:f64}"},
    {"ModifierKey", "types::modifier_state", "camelCase", "Control|Meta|Shift|Alt"},
    {"ModifierKeyState", "types::modifier_state", "camelCase", "Pressed|Released|Unknown"},
    {"CrashDumpsError", "plugins::crash_dumps::commands", "snake_case", "Forbidden|Busy|Unsupported|Failed"},
    {"ClipboardPayload", "plugins::clipboard::command", "camelCase", "{text:?text,custom_json:?text}"},
    {"Error", "types::error", "", "{code:i32,message:text}"},
    {"BrowserUrlPresentation", "plugins::browser::url_presentation", "camelCase", "{origin:text,encoded_tail:text,readable_tail:text}"},
    {"BrowserPositionAnchor", "plugins::browser::geometry", "camelCase", "{window_label:text,x:f64,y:f64}"},
    {"TabScript", "plugins::browser::scripts::catalog", "camelCase", "ScrollProbe|TelegramProbe"},
    {"ScriptInputs", "plugins::browser::scripts", "camelCase,tag=target,content=request", "Telegram(@TelegramProbeRequest)"},
    {"ImportConflictAction", "plugins::browser::password_manager::import", "camelCase", "Replace|ReplaceAll|SkipAll|Cancel"},
    {"AgentChatHistoryMessage", "plugins::agent::runtime", "camelCase", "{role:text,content:text}"},
    {"AgentProviderModel", "plugins::agent::runtime", "camelCase", "{id:text,display_name:text}"},
    {"MessengerAuthStatus", "analytics", "snake_case", "Unknown|Authorized|Unauthorized"},
    // Copy and move jobs.
    {"CopyJobRequest", "plugins::files::copy_job::commands", "camelCase", "{source_path:path,destination_path:path,replace_existing:bool[default_when_missing]}"},
    {"CopyJobUpdate", "plugins::files::copy_job::commands", "camelCase", "{job_id:text,status:@CopyJobStatus,copied_bytes:u64,error:?text,cleanup_required_paths:[text]}"},
    {"CopyJobStatus", "plugins::files::copy_job::commands", "camelCase", "Queued|Copying|Cancelling|Finalizing|Completed|Cancelled|Failed"},
    {"ReplaceMovePathRequest", "plugins::files::copy_job::commands", "camelCase", "{source_path:path,destination_path:path}"},
    {"ReplaceMovePathStatus", "plugins::files::copy_job::commands", "camelCase", "Completed|Failed"},
    {"ReplaceMovePathResult", "plugins::files::copy_job::commands", "camelCase", "{status:@ReplaceMovePathStatus,error:?text,cleanup_required_paths:[text],recovery_required_paths:[text]}"},
    // Agent bridge answers and tool progress.
    {"AgentOperationRequestEvent", "plugins::agent::bridge::types", "", "(@AgentBridgeRequest)"},
    {"AgentOperationTimeoutEvent", "plugins::agent::bridge::types", "camelCase", "{request_id:text}"},
    {"AgentFsOperation", "plugins::agent::bridge::types", "camelCase", "Search|Read|Write|Copy|Move|Delete"},
    {"AgentTelegramChatChoice", "plugins::agent::bridge::types", "camelCase", "{chat_id:text,title:text}"},
    {"AgentBridgeCommandResult", "plugins::agent::bridge::types", "camelCase,tag=type,content=data", "FsApproval(@AgentFsApprovalResult)|TelegramChatChoice(@AgentTelegramChatChoiceResult)"},
    {"AgentFsApprovalResult", "plugins::agent::bridge::types", "camelCase", "{approved:bool}"},
    {"AgentTelegramChatChoiceResult", "plugins::agent::bridge::types", "camelCase", "{chat_id:?text}"},
    {"AgentToolProgressStatus", "plugins::agent::tools::progress", "camelCase", "Started|Finished"},
    {"AgentToolProgressEvent", "plugins::agent::tools::progress", "camelCase", "{chat_id:?text,tool_name:text,status:@AgentToolProgressStatus}"},
    // Sign-in.
    {"AuthCancelLoginInput", "plugins::auth::types", "camelCase", "{login_id:text}"},
    {"AuthStartLoginOutput", "plugins::auth::types", "camelCase", "{authorize_url:text,login_id:text}"},
    {"AuthCommandOutput", "plugins::auth::types", "camelCase", "{session:@AuthSession}"},
    {"AuthSession", "plugins::auth::types", "camelCase", "{status:@AuthSessionStatus,user_id:?text,email:?text}"},
    {"AuthSessionStatus", "plugins::auth::types", "camelCase", "Unauthenticated|Authenticated|AuthOffline"},
    {"AuthSessionChangedEvent", "plugins::auth::types", "", "(@AuthSession)"},
    {"AuthLoginFlowStatus", "plugins::auth::types", "camelCase", "Completed|Failed|Cancelled"},
    {"AuthLoginFlowEvent", "plugins::auth::types", "camelCase", "{login_id:text,status:@AuthLoginFlowStatus,session:?@AuthSession,message:?text}"},
    // Permissions, locale and audio.
    {"SitePermissionValue", "plugins::browser::site_permissions", "camelCase", "Allow|Block|Ask"},
    {"SitePermission", "plugins::browser::site_permissions", "camelCase", "{key:text,value:@SitePermissionValue,values:[@SitePermissionValue],is_default:bool,is_managed:bool,is_embargoed:bool}"},
    {"PrivacyPermissionKind", "types::privacy_permissions", "camelCase", "Camera|Microphone|Location|Bluetooth|Photos|FilesAndFolders|LocalNetwork|MediaLibrary|FullDiskAccess"},
    {"PrivacyPermissionStatus", "types::privacy_permissions", "camelCase", "Authorized|Denied|Restricted|ServiceDisabled|Unknown"},
    {"PrivacyPermission", "types::privacy_permissions", "camelCase", "{kind:@PrivacyPermissionKind,status:@PrivacyPermissionStatus}"},
    {"AppLocale", "types::locale", "camelCase", "En|Ru"},
    {"AudioEvent", "types::audio", "", "(@JsonResult<T=@AudioState,E=@Error>)"},
    {"AudioState", "types::audio", "", "{volume_percent:u32,is_muted:bool}"},
    // Browser events and their payloads.
    {"TextSelectionAction", "plugins::browser::events", "camelCase", "AskAi"},
    {"NativeAppState", "plugins::browser::events", "", "Unknown|Launching|Running|Hidden|Closing|Closed|Failed|Crashed"},
    {"EventTextSelectionActionData", "plugins::browser::events", "camelCase", "{tab_id:?text,action:@TextSelectionAction,text:text}"},
    {"NativeAppStateChanged", "plugins::browser::events", "camelCase", "{app_id:text,sequence:u32,app_state:@NativeAppState,app_state_previous:@NativeAppState,error:(text,text)}"},
    {"EventOpenTabBrowserData", "plugins::browser::events", "", "{url:text,open_now:bool,context:?@LinkContext}"},
    {"EventOpenNewTabData", "plugins::browser::events", "", "{id_from:text,url:text,open_now:bool,presentation:?@BrowserUrlPresentation}"},
    {"EventBrowserLoadingData", "plugins::browser::events", "camelCase", "{id:text,percent:f64}"},
    {"EventBrowserTitleData", "plugins::browser::events", "", "{id:text,title:text}"},
    {"EventDownloadOnlyTabData", "plugins::browser::events", "", "{id:text}"},
    {"TextSelectionActionEvent", "plugins::browser::events", "", "(@EventTextSelectionActionData)"},
    {"NativeAppStateChangedEvent", "plugins::browser::events", "", "(@NativeAppStateChanged)"},
    {"OpenTabBrowserEvent", "plugins::browser::events", "", "(@JsonResult<T=@EventOpenTabBrowserData,E=@Error>)"},
    {"OpenNewTabEvent", "plugins::browser::events", "", "(@JsonResult<T=@EventOpenNewTabData,E=@Error>)"},
    {"DownloadOnlyTabEvent", "plugins::browser::events", "", "(@JsonResult<T=@EventDownloadOnlyTabData,E=@Error>)"},
    {"BrowserLoadingEvent", "plugins::browser::events", "", "(@JsonResult<T=@EventBrowserLoadingData,E=@Error>)"},
    {"BrowserTitleEvent", "plugins::browser::events", "", "(@JsonResult<T=@EventBrowserTitleData,E=@Error>)"},
};
// clang-format on

// Every other type of the browser events' module, which must sit there without a doc text of its
// own unless the doc table names it.
constexpr std::string_view kBrowserEventTypes[] = {
    "BrowserFileDialogEvent", "CloseTabEvent", "FaviconEvent", "PopupHeaderEvent", "ErrorLoadingEvent",
    "ContextCefTabsClosedEvent", "ActivateTabEvent", "NavStateEvent", "AddressChangeEvent", "EndLoadEvent",
    "DownloadStatus", "PasswordRemovedEvent", "PasswordImportConflictsEvent", "PasswordImportCompleteEvent",
    "SuspendTabEvent", "BrowserAudioState", "PasswordAddedEvent", "PasswordChangedEvent", "TabInMemoryEvent",
    "FramePresentedEvent", "NativeWindowAddedEvent", "NativeWindowUpdatedEvent", "NativeWindowRemovedEvent",
    "NativeOperationFailedEvent", "ExternalProtocolEvent", "EventCloseTabData", "EventFaviconData",
    "EventPopupHeaderData", "EventErrorLoadingData", "EventEndLoadData", "EventContextCefTabsClosedData",
    "EventActivateTabData", "EventNavStateData", "EventAddressChangeData", "EventDownloadStatus",
    "EventPasswordImportComplete", "EventSuspendTabData", "EventTabInMemoryData", "EventBrowserAudioState",
    "PasswordEntryData", "PasswordOperationStatus", "PasswordOperationResult", "PasswordImportFailureReasonData",
    "PasswordImportFailureData", "EventFramePresentedData", "NativeAppWindowEventData", "NativeOperationType",
    "NativeOperationFailed",
};

// The type and member together form the lookup key. If two rows had the same pair, the later one
// would replace the earlier when the test builds its map.
struct ExpectedDoc {
    std::string_view type;
    std::string_view member;  // a field or variant; "" for the type itself
    std::string_view doc;
};

// The texts are compared exactly, including the space at the start of each line and the line
// breaks. Leaving a row out is a statement too: a checked type or member without one must print an
// empty text, apart from the few exceptions the doc test makes itself.
const ExpectedDoc kExpectedDocs[] = {
        {"FoldWindowEvent", "",
         " Эмитится, когда главное окно фактически свёрнуто — и по кастомной fold-команде, и по\n"
         " нативному minimize (жёлтая кнопка/⌘M на macOS, native minimize на Windows). Даёт JS единый\n"
         " сигнал о том, что attached-окна (в т.ч. Toasts) сейчас нативно скрыты, вне зависимости от\n"
         " того, что думает WindowKit-side visibility bookkeeping."},
        {"MainWindowFullscreenChangedEvent", "",
         " Эмитится после фактического завершения нативного fullscreen-перехода главного окна."},
        {"CrashDumpsError", "Forbidden",
         " Вызов не из главного webview: окно UAC может запросить только оно."},
        {"CrashDumpsError", "Busy",
         " Предыдущее переключение ещё ждёт ответа в окне UAC."},
        {"CrashDumpsError", "Unsupported",
         " LocalDumps — механизм Windows, на других платформах переключателя нет."},
        {"CrashDumpsError", "Failed",
         " `reg.exe` не запустился или после него ключ не в том состоянии."},
        {"BrowserUrlPresentation", "",
         " Только текст для интерфейса. Исходный URL остаётся у вызывающего."},
        {"BrowserPositionAnchor", "",
         " Логическое смещение от клиентской области. Разрешать в UI-потоке, уже после задержек IPC и очереди."},
        {"TabScript", "",
         " Скрипт из каталога, который можно назначить вкладке при создании.\n"
         " Инжектится через CDP на document-start каждой навигации этой вкладки."},
        {"TabScript", "ScrollProbe",
         " Репортит позицию скролла (recently-closed / восстановление)."},
        {"ScriptInputs", "",
         " Типизированные запросы фронта к страницам вкладок (единственная точка входа\n"
         " «приложение→страница»)."},
        {"ImportConflictAction", "Replace",
         " Заменить только записи с указанными индексами, остальные пропустить."},
        {"ImportConflictAction", "ReplaceAll",
         " Заменить все конфликтующие записи."},
        {"ImportConflictAction", "SkipAll",
         " Пропустить все конфликтующие записи (оставить существующие пароли)."},
        {"ImportConflictAction", "Cancel",
         " Полностью отменить импорт."},
        {"AgentChatHistoryMessage", "",
         " Роль/текст одного сообщения истории чата, переданной с фронта."},
        {"AgentProviderModel", "",
         " Модель, доступная у провайдера по `endpoint`/`api_key`, для выбора в UI подключения."},
        {"MessengerAuthStatus", "",
         " Авторизация в мессенджере на момент события. Значения общие для любого\n"
         " мессенджера; какой именно — говорит имя свойства (`analytics_telegram_status`).\n"
         " `Unknown` держится от старта до первого ответа окна мессенджера"},
        {"AgentOperationTimeoutEvent", "",
         " Бэкенд перестал ждать ответ на запрос с данным id (см.\n"
         " `HUMAN_RESPONSE_TIMEOUT` в `bridge/mod`) — очередь на фронтенде должна\n"
         " убрать его сама, иначе он остаётся в списке ожидающих, хотя ответ на него\n"
         " уже никто не примет."},
        {"PrivacyPermissionKind", "",
         " Системное разрешение, которое пользователь выдаёт приложению в настройках ОС.\n"
         " Набор общий для всех платформ; какие виды реально есть на конкретной ОС,\n"
         " решает её реализация в `plugins::privacy_permissions`."},
        {"PrivacyPermissionStatus", "",
         " Статус разрешения. Разрешения, о которых пользователя ещё не спрашивали,\n"
         " в список не попадают."},
        {"AppLocale", "",
         " Локали, для которых есть переводы фронта (src/i18n/locales) и локальный пак\n"
         " Chromium. Значения совпадают с LocaleType на фронте."},
        {"SitePermission", "key",
         " i18n-ключ типа разрешения, см. [`PERMISSION_KEYS`]."},
        {"SitePermission", "values",
         " Значения, которые можно выставить для этого типа, в порядке показа;\n"
         " см. [`RESTRICTED_VALUES`]."},
        {"SitePermission", "is_default",
         " Для сайта исключения нет — значение пришло из глобального дефолта."},
        {"SitePermission", "is_managed",
         " Задано политикой или расширением: менять из UI нельзя."},
        {"SitePermission", "is_embargoed",
         " Временно заблокировано автоматикой после повторных отказов в промпте."},
        {"PrivacyPermissionKind", "MediaLibrary",
         " «Медиа и Apple Music»: статус узнать нельзя, пункт показывается всегда."},
        {"PrivacyPermissionKind", "FullDiskAccess",
         " «Доступ ко всему диску»: в меню не показывается, только открывается."},
        {"PrivacyPermissionStatus", "Restricted",
         " Запрещено политикой (MDM, родительский контроль), пользователь изменить не может."},
        {"PrivacyPermissionStatus", "ServiceDisabled",
         " Служба выключена в системе целиком (например, службы геолокации), поэтому\n"
         " ответ приложению не важен."},
        {"PrivacyPermissionStatus", "Unknown",
         " ОС не даёт узнать статус без системного запроса; пункт показывается всегда."},
        {"EventTextSelectionActionData", "tab_id",
         " Вкладка, которой принадлежит выделение — `None`, если браузер не\n"
         " удалось сопоставить с нашим tab_id (например, окно уже закрывается)."},
        {"TextSelectionAction", "",
         " Действие, выбранное в пункте контекстного меню CEF-вкладки для выделенного\n"
         " текста. Один вариант сейчас (\"Спросить у ИИ\"), но перечисление — не булев\n"
         " флаг: `context_menu` уже готов добавлять новые пункты (перевести,\n"
         " объяснить, суммировать...) без новой инфраструктуры на этой стороне."},
        {"FramePresentedEvent", "",
         " Вкладка показала первый кадр после показа окна — её снова можно снимать."},
};

// Turns a module path into the location that the catalogue prints, which has no file extension:
// "types::rect" becomes "src/types/rect".
std::string module_file(std::string_view module) {
    std::string out = "src/";
    for (std::size_t i = 0; i < module.size(); ++i) {
        // Near the end, compare looks only at the characters that are left, so a last single
        // character can't match "::" and nothing is read past the view.
        if (module.compare(i, 2, "::") == 0) {
            out += '/';
            // Steps over the second colon; the loop's own increment then moves past the first.
            // Without it that colon would be copied after the slash.
            ++i;
        } else {
            out += module[i];
        }
    }
    return out;
}

TEST_F(PrintedEntries, EachEntryHasItsModuleRulesAndShape) {
    // Rows are independent until an entry can't be found: the ASSERT then ends the whole test, as
    // there would be nothing to dereference. The other checks only record a failure, so one run
    // can report several mismatches.
    for (const auto& row : kExpectedEntries) {
        const Json* e = entry(std::string(row.name));
        ASSERT_NE(e, nullptr) << row.name << " is missing or printed twice";
        // For the row "Rect" in "types::rect" the module is "merivane_lib::types::rect", the
        // identity adds "::Rect", and the file is "src/types/rect".
        const std::string module = "merivane_lib::" + std::string(row.module);
        EXPECT_EQ((*e)["module"], module) << row.name;
        EXPECT_EQ((*e)["identity"], module + "::" + std::string(row.name));
        EXPECT_EQ((*e)["location"]["file"], module_file(row.module)) << row.name;
        EXPECT_TRUE((*e)["generics"].empty()) << row.name;
        EXPECT_TRUE((*e)["deprecation"].is_null()) << row.name;
        // These are the container's own attributes; those of fields and variants are part of the
        // shape compared next.
        EXPECT_EQ(entry_attributes((*e)["structure"]["attributes"]), row.rules) << row.name;
        EXPECT_EQ(entry_shape((*e)["structure"]), row.shape) << row.name;
    }
}

TEST_F(PrintedEntries, TheBrowserEventsModuleHoldsItsSixtyFourTypesOnce) {
    constexpr std::string_view kModule = "merivane_lib::plugins::browser::events";
    // Starts with the plain name list; the loop then adds the rows of the shape table that belong
    // to this module. Cutting "merivane_lib::" from the front of kModule makes it comparable with
    // the shorter module names in the rows.
    std::set<std::string> expected(std::begin(kBrowserEventTypes), std::end(kBrowserEventTypes));
    for (const auto& row : kExpectedEntries)
        if (row.module == kModule.substr(std::string_view("merivane_lib::").size())) expected.emplace(row.name);
    // A multiset keeps repeats, so a type printed twice in this module makes the comparison fail,
    // which a set would hide.
    std::multiset<std::string> printed_there;
    for (const auto& t : printed["types"])
        if (t["module"] == kModule) printed_there.insert(t["name"].get<std::string>());
    // Checks the tables themselves: 48 listed names and 16 rows of the shape table make 64. A name
    // entered in both would collapse in the set and leave 63.
    EXPECT_EQ(expected.size(), 64u);
    // Compares in both directions: a type missing from the module fails, and so does an extra one
    // that no table names.
    EXPECT_EQ(printed_there, std::multiset<std::string>(expected.begin(), expected.end()));
}

TEST_F(PrintedEntries, DocTextsAreCarriedByteForByteAndNoOtherDocIsPrinted) {
    std::map<std::pair<std::string, std::string>, std::string> docs;
    // An empty member stands for the type's own text, so a type and its fields or variants can
    // share one map without clashing.
    for (const auto& d : kExpectedDocs) docs[{std::string(d.type), std::string(d.member)}] = std::string(d.doc);
    // Texts whose content is fixed but whose wording is the program's own: present, with the
    // fixed opening where there is one.
    const std::map<std::pair<std::string, std::string>, std::string> worded_here = {
        {{"AgentOperationRequestEvent", ""},
         " Бэкенд просит фронтенд показать запрос на подтверждение файловой операции\n или выбор чата Telegram."},
        {{"TabScript", "TelegramProbe"}, ""},
    };
    // Looks first in worded_here and only then in the exact texts. The printed value must be a
    // string even where there is no doc, because get would throw on null.
    auto check = [&](const std::string& type, const std::string& member, const Json& printed_doc) {
        const std::string doc = printed_doc.get<std::string>();
        if (auto w = worded_here.find({type, member}); w != worded_here.end()) {
            EXPECT_FALSE(doc.empty()) << type << " " << member;
            // For TelegramProbe the fixed opening is empty, which any text starts with, so there
            // only the check for a non-empty text above has an effect.
            EXPECT_TRUE(doc.starts_with(w->second)) << type << " " << member << ": " << doc;
            // Without this return the text would go on to the exact comparison, where it has no
            // row and so would be expected to be empty.
            return;
        }
        auto d = docs.find({type, member});
        // A pair without a row is expected to be empty, which is how a doc text that no table
        // knows about is caught.
        EXPECT_EQ(doc, d == docs.end() ? "" : d->second) << type << " " << member;
    };
    // Both name tables are walked, so the types listed only by name have their own texts and those
    // of their members checked too. Types outside the two tables aren't looked at here.
    std::vector<std::string> names;
    for (const auto& row : kExpectedEntries) names.emplace_back(row.name);
    for (auto name : kBrowserEventTypes) names.emplace_back(name);
    for (const auto& name : names) {
        const Json* e = entry(name);
        ASSERT_NE(e, nullptr) << name;
        check(name, "", (*e)["doc"]);
        const Json& s = (*e)["structure"];
        if (s["kind"] == "record") {
            // Fields of a record with unnamed fields that carry no "name" are skipped, since the
            // doc table has no key for them. The chat_id field of AgentToolProgressEvent is left
            // out by name, so its text is not compared at all.
            for (const auto& f : s["fields"])
                if (f.contains("name") && !(name == "AgentToolProgressEvent" && f["name"] == "chat_id"))
                    check(name, f["name"], f["doc"]);
        } else {
            // Whatever isn't a record is taken to have variants, and each of them is checked under
            // its own name.
            for (const auto& v : s["variants"]) check(name, v["name"], v["doc"]);
        }
    }
    const Json* request = entry("AgentOperationRequestEvent");
    ASSERT_NE(request, nullptr);
    const std::string text = (*request)["doc"];
    // The opening checked above covers only the first two lines of this text. Three line breaks,
    // with none at the end, make the four lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << "four lines";
}

} // namespace
} // namespace merivane::testing
