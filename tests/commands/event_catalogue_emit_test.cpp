#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>

#include "commands/bindings.hpp"
#include "event_catalogue_emit_fixture.hpp"
#include "commands/event_catalogue.hpp"
#include "commands/event_emitter.hpp"
#include "emitted_event.hpp"
#include "event_shape_check.hpp"
#include "framework/test_support.hpp"
#include "sample_value.hpp"
#include "types/agent/agent_records.hpp"
#include "types/args/db_live_value.hpp"
#include "types/args/screen_geometry.hpp"
#include "types/auth/auth_records.hpp"
#include "types/browser/browser_records.hpp"
#include "types/events/event_types.hpp"
#include "types/json_result.hpp"
#include "types/system_records.hpp"

namespace merivane::commands {
namespace {

using namespace framework::testing;
namespace ev = types::events;
using types::JsonResult;

template <class T>
JsonResult<T> ok(T value) {
    return JsonResult<T>::ok(std::move(value));
}


TEST_F(EventCatalogueEmit, EveryEventTypeWritesItsDocumentedFormInTheShapeOfItsCatalogueType) {
    const types::ExtensionInfo ext{"e1", "Ext", std::nullopt, std::nullopt, "1.0", "/x", std::nullopt, std::nullopt,
                                   true, {}, {}};
    const std::string ext_json =
        R"({"id":"e1","name":"Ext","shortName":null,"description":null,"version":"1.0","path":"/x",)"
        R"("iconPath":null,"homepageUrl":null,"enabled":true,"disableReasons":[],"pages":[]})";
    const ev::BrowserUrlPresentation pres{"https://a.b", "/p%20q", "/p q"};
    const std::string pres_json = R"({"origin":"https://a.b","encodedTail":"/p%20q","readableTail":"/p q"})";
    ev::NotificationEnvelope envelope{
        {"n-1"},
        ev::NotificationKind::AgentReply,
        ev::Audience(ev::AudienceContext{"c-1"}),
        1700000000000,
        {{"app.key", "App"}, "T", std::nullopt, std::nullopt},
        wire::JsonValue{{"k", 1}},
        ev::NotificationRoute{"c-1", ev::RouteTarget(ev::RouteAgentChat{"chat-9"})},
        ev::Origin::System,
        ev::Dedup::Replace,
        ev::Deferral::UntilContext,
    };
    const std::string envelope_json =
        R"({"id":"n-1","kind":"agentReply","audience":{"type":"context","contextId":"c-1"},)"
        R"("receivedAt":1700000000000,"content":{"source":{"key":"app.key","name":"App"},"title":"T",)"
        R"("body":null,"icon":null},"payload":{"k":1},"route":{"contextId":"c-1","target":{"type":"agentChat",)"
        R"("chatId":"chat-9"}},"origin":"system","dedup":"replace","deferral":"untilContext"})";

    const std::vector<std::pair<Sent, std::string>> cases = {
        {sample(ev::AudioEvent{ok(types::AudioState{40, true})}),
         R"({"status":"ok","data":{"volume_percent":40,"is_muted":true}})"},
        {sample(ev::BatteryChangeEvent{ok(ev::EnergySource(ev::EnergyBattery{80, false}))}),
         R"({"status":"ok","data":{"type":"battery","percent":80,"isCharging":false}})"},
        {sample(ev::BatteryChangeEvent{ok(ev::EnergySource(std::monostate{}))}),
         R"({"status":"ok","data":{"type":"cable"}})"},
        {sample(ev::BatteryChangeEvent{JsonResult<ev::EnergySource>::err({7, "no battery"})}),
         R"({"status":"err","data":{"code":7,"message":"no battery"}})"},
        {sample(ev::CanvasPendingCutChangedEvent{
             {3, "op-1", {{"c-1", ev::CanvasClipboardEntity(ev::CanvasClipboardNote{"n", {1.0, -2.5}, 1.0, "hi", "#FFAA00"})}}}}),
         R"({"revision":3,"operationId":"op-1","sources":[{"contextId":"c-1","entity":{"kind":"note","id":"n",)"
         R"("position":{"x":1.0,"y":-2.5},"scale":1.0,"content":"hi","color":"#FFAA00"}}]})"},
        {sample(ev::CanvasPendingCutChangedEvent{{4, std::nullopt, {}}}),
         R"({"revision":4,"operationId":null,"sources":[]})"},
        {sample(ev::LangChangeEvent{ok(ev::KeyboardLayout{"en-US"})}), R"({"status":"ok","data":{"language":"en-US"}})"},
        {sample(ev::NetworkChangeEvent{ok(ev::Network{ev::NetworkType::Wifi, -60, true, true})}),
         R"({"status":"ok","data":{"networkType":"wifi","signal":-60,"isNetworkAvailable":true,"wifiEnabled":true}})"},
        {sample(ev::NetworkChangeEvent{ok(ev::Network{})}),
         R"({"status":"ok","data":{"networkType":null,"signal":null,"isNetworkAvailable":false,"wifiEnabled":null}})"},
        {sample(ev::SearchProgressEvent{types::SearchEventData(std::in_place_index<0>, types::SearchScope{"/r", "q"})}),
         R"({"type":"started","data":{"root_path":"/r","query":"q"}})"},
        {sample(ev::BrowserLoadingEvent{ok(ev::EventBrowserLoadingData{"t", 0.5})}),
         R"({"status":"ok","data":{"id":"t","percent":0.5}})"},
        {sample(ev::BrowserLoadingEvent{ok(ev::EventBrowserLoadingData{"t", std::numeric_limits<double>::infinity()})}),
         R"({"status":"ok","data":{"id":"t","percent":null}})"},
        {sample(ev::BrowserTitleEvent{ok(ev::EventBrowserTitleData{"t", "Title"})}),
         R"({"status":"ok","data":{"id":"t","title":"Title"}})"},
        {sample(ev::OpenTabBrowserEvent{ok(ev::EventOpenTabBrowserData{"https://x", true, ev::LinkContext(ev::LinkContextId{"c"})})}),
         R"({"status":"ok","data":{"url":"https://x","open_now":true,"context":{"type":"id","contextId":"c"}}})"},
        {sample(ev::OpenTabBrowserEvent{ok(ev::EventOpenTabBrowserData{"https://x", false, ev::LinkContext()})}),
         R"({"status":"ok","data":{"url":"https://x","open_now":false,"context":{"type":"auto"}}})"},
        {sample(ev::OpenNewTabEvent{ok(ev::EventOpenNewTabData{"t", "https://a.b/p", true, pres})}),
         R"({"status":"ok","data":{"id_from":"t","url":"https://a.b/p","open_now":true,"presentation":)" + pres_json + "}}"},
        {sample(ev::ExternalProtocolEvent{"mailto:a@b"}), R"("mailto:a@b")"},
        {sample(ev::DownloadOnlyTabEvent{ok(ev::EventDownloadOnlyTabData{"t1"})}), R"({"status":"ok","data":{"id":"t1"}})"},
        {sample(ev::BrowserFileDialogEvent{{"tab-1", true}}), R"({"tabId":"tab-1","open":true})"},
        {sample(ev::CloseTabEvent{ok(ev::EventCloseTabData{"t2"})}), R"({"status":"ok","data":{"id":"t2"}})"},
        {sample(ev::ContextCefTabsClosedEvent{ok(ev::EventContextCefTabsClosedData{
             "c", {{"a", ev::CloseBrowserTabStatus::Closed, types::args::ScrollPoint{3, -4}},
                   {"b", ev::CloseBrowserTabStatus::Missing, std::nullopt}}})}),
         R"({"status":"ok","data":{"contextId":"c","closedTabs":[{"id":"a","status":"closed","scrollPoint":{"x":3,"y":-4}},)"
         R"({"id":"b","status":"missing","scrollPoint":null}]}})"},
        {sample(ev::ActivateTabEvent{ok(ev::EventActivateTabData{"t3"})}), R"({"status":"ok","data":{"id":"t3"}})"},
        {sample(ev::NavStateEvent{ok(ev::EventNavStateData{"t", true, false, true, false})}),
         R"({"status":"ok","data":{"id":"t","is_loading":true,"can_back":false,"can_forward":true,"popup_open":false}})"},
        {sample(ev::AddressChangeEvent{ok(ev::EventAddressChangeData{"t", "https://a.b/p q", pres})}),
         R"({"status":"ok","data":{"id":"t","new_url":"https://a.b/p q","presentation":)" + pres_json + "}}"},
        {sample(ev::AddressChangeEvent{ok(ev::EventAddressChangeData{"t", "about:blank", std::nullopt})}),
         R"({"status":"ok","data":{"id":"t","new_url":"about:blank","presentation":null}})"},
        {sample(ev::FaviconEvent{ok(ev::EventFaviconData{"t", "/f.png"})}),
         R"({"status":"ok","data":{"id":"t","favicon_path":"/f.png"}})"},
        {sample(ev::PopupHeaderEvent{ok(ev::EventPopupHeaderData{"p", true, "https://a.b", "T", std::nullopt, std::nullopt})}),
         R"({"status":"ok","data":{"parent_id":"p","active":true,"url":"https://a.b","title":"T","favicon_path":null,"presentation":null}})"},
        {sample(ev::PopupHeaderEvent{ok(ev::EventPopupHeaderData{"p", false, std::nullopt, std::nullopt, "/f.ico", pres})}),
         R"({"status":"ok","data":{"parent_id":"p","active":false,"url":null,"title":null,"favicon_path":"/f.ico","presentation":)" +
             pres_json + "}}"},
        {sample(ev::ErrorLoadingEvent{ok(ev::EventErrorLoadingData{"t", "refused", "https://a.b", true, pres})}),
         R"({"status":"ok","data":{"id":"t","error_text":"refused","failed_url":"https://a.b","is_main_frame":true,"presentation":)" +
             pres_json + "}}"},
        {sample(ev::EndLoadEvent{ok(ev::EventEndLoadData{"t", "https://a.b", -2, false})}),
         R"({"status":"ok","data":{"id":"t","url":"https://a.b","status_code":-2,"is_main_frame":false}})"},
        {sample(ev::ScreenshotEvent{{"app", "cap", ok(ev::EmitScreenshot{"/s/a.png", "a.png", "app", 10, 1700000000000})}}),
         R"({"app_id":"app","capture_id":"cap","result":{"status":"ok","data":{"path":"/s/a.png","filename":"a.png",)"
         R"("app_id":"app","size":10,"modified_ms":1700000000000}}})"},
        {sample(ev::DownloadStatus{ok(ev::EventDownloadStatus{"d", "https://a.b/f", "ctx", "f", "/t/f", 50, 5, 10, -1,
                                                              std::nullopt, ev::DownloadState::InProgress})}),
         R"({"status":"ok","data":{"id":"d","url":"https://a.b/f","context":"ctx","file_name":"f","full_path":"/t/f",)"
         R"("percent":50,"received_bytes":5,"total_bytes":10,"download_speed":-1,"completed_at":null,"state":"InProgress"}})"},
        {sample(ev::BrowserAudioState{ok(ev::EventBrowserAudioState{"t", "c", true, false})}),
         R"({"status":"ok","data":{"id":"t","context_id":"c","is_started":true,"is_muted":false}})"},
        {sample(ev::FoldWindowEvent{}), "[]"},
        {sample(ev::UnfoldWindowEvent{}), "[]"},
        {sample(ev::MainWindowFullscreenChangedEvent{{true}}), R"({"fullscreen":true})"},
        {sample(ev::DiskChangeEvent{ok(ev::DiskList{{{"/", "root", false}, {"/media/u", "", true}}})}),
         R"({"status":"ok","data":{"disks":[{"mount_path":"/","name":"root","is_removable":false},)"
         R"({"mount_path":"/media/u","name":"","is_removable":true}]}})"},
        {sample(ev::SuspendTabEvent{ok(ev::EventSuspendTabData{"t4"})}), R"({"status":"ok","data":{"id":"t4"}})"},
        {sample(ev::TabInMemoryEvent{ok(ev::EventTabInMemoryData{"t5"})}), R"({"status":"ok","data":{"id":"t5"}})"},
        {sample(ev::FramePresentedEvent{ok(ev::EventFramePresentedData{"t6"})}), R"({"status":"ok","data":{"id":"t6"}})"},
        {sample(ev::TextSelectionActionEvent{{std::nullopt, ev::TextSelectionAction::AskAi, "sel"}}),
         R"({"tabId":null,"action":"askAi","text":"sel"})"},
        {sample(ev::NotificationPublishedEvent{{envelope, ev::SystemDelivery::AlreadyShown}}),
         R"({"envelope":)" + envelope_json + R"(,"systemDelivery":"alreadyShown"})"},
        {sample(ev::NotificationRemovedEvent{{{"n-1"}, {"n-2"}}}), R"(["n-1","n-2"])"},
        {sample(ev::NotificationActivatedEvent{{std::nullopt, ev::RouteTarget(std::in_place_index<4>)}}),
         R"({"contextId":null,"target":{"type":"passwordsList"}})"},
        {sample(ev::NotificationActivatedEvent{{"c", ev::RouteTarget(ev::RouteSite{"t", "https://a.b"})}}),
         R"({"contextId":"c","target":{"type":"site","tabId":"t","url":"https://a.b"}})"},
        {sample(ev::AuthLoginFlowEvent{{"l-1", ev::AuthLoginFlowStatus::Cancelled, std::nullopt, "closed"}}),
         R"({"loginId":"l-1","status":"cancelled","session":null,"message":"closed"})"},
        {sample(ev::AuthSessionChangedEvent{{types::AuthSessionStatus::Authenticated, "u", "a@b"}}),
         R"({"status":"authenticated","userId":"u","email":"a@b"})"},
        {sample(ev::CanvasAppUsageStatsInvalidatedEvent{{"c-2"}}), R"({"contextId":"c-2"})"},
        {sample(ev::DbPoolChangesEvent{{{{"pool", std::nullopt,
                                          {ev::DbLiveRow{{"b", types::args::DbLiveValue{1}},
                                                         {"__op__", types::args::DbLiveValue{"insert"}}}}}}}}),
         R"({"sets":[{"name":"pool","contextId":null,"changes":[{"__op__":"insert","b":1}]}]})"},
        {sample(ev::DbPoolSnapshotEvent{{"pool", {ev::DbLiveRow{{"z", types::args::DbLiveValue{true}},
                                                                 {"a", types::args::DbLiveValue{nullptr}}}}}}),
         R"({"name":"pool","rows":[{"a":null,"z":true}]})"},
        {sample(ev::DbProjectionInvalidatedEvent{{"send failed"}}), R"({"reason":"send failed"})"},
        {sample(ev::NotificationUpdatedEvent{envelope}), envelope_json},
        {sample(ev::NotificationsInvalidatedEvent{}), "null"},
        {sample(ev::TimeZoneChangeEvent{{1700000000123, -300}}), R"({"unixTimeMs":1700000000123,"utcOffsetMinutes":-300})"},
        {sample(ev::PasswordAddedEvent{{"https://a.b", "u", "p", ""}}),
         R"({"url":"https://a.b","username":"u","password":"p","note":""})"},
        {sample(ev::PasswordChangedEvent{{"https://a.b", "u", "p2", "n"}}),
         R"({"url":"https://a.b","username":"u","password":"p2","note":"n"})"},
        {sample(ev::PasswordRemovedEvent{{"https://a.b", "u", "", ""}}),
         R"({"url":"https://a.b","username":"u","password":"","note":""})"},
        {sample(ev::PasswordImportConflictsEvent{{{"https://a.b", "u", "p", ""}}}),
         R"([{"url":"https://a.b","username":"u","password":"p","note":""}])"},
        {sample(ev::PasswordImportCompleteEvent{{2, 0, {}}}), R"({"imported":2,"failed":0,"failures":[]})"},
        {sample(ev::AppExitPrepareRequested{{18446744073709551615ull, ev::AppExitPrepareStage::Close}}),
         R"({"requestId":18446744073709551615,"stage":"close"})"},
        {sample(ev::AppExitConfirmRequested{}), "null"},
        {sample(ev::ExtensionInstalledEvent{ok(ev::EventExtensionInstalledData{ext, true})}),
         R"({"status":"ok","data":{"extension":)" + ext_json + R"(,"is_update":true}})"},
        {sample(ev::ExtensionUninstalledEvent{ok(ev::EventExtensionUninstalledData{ext})}),
         R"({"status":"ok","data":{"extension":)" + ext_json + "}}"},
        {sample(ev::ExtensionEnabledEvent{ok(ev::EventExtensionEnabledData{ext})}),
         R"({"status":"ok","data":{"extension":)" + ext_json + "}}"},
        {sample(ev::ExtensionDisabledEvent{JsonResult<ev::EventExtensionDisabledData>::err({3, "gone"})}),
         R"({"status":"err","data":{"code":3,"message":"gone"}})"},
        {sample(ev::ExtensionLoadErrorEvent{ok(types::ExtensionLoadFailure{"/e", std::nullopt, types::ExtensionLoadError::FileNotFound})}),
         R"({"status":"ok","data":{"path":"/e","error":null,"reason":"fileNotFound"}})"},
        {sample(ev::ExtensionPopupClosedEvent{ok(ev::EventExtensionPopupClosedData{"t", "e"})}),
         R"({"status":"ok","data":{"tab_id":"t","ext_id":"e"}})"},
        {sample(ev::ExtensionActionUpdatedEvent{ok(ev::EventExtensionActionUpdatedData{"t", "e2"})}),
         R"({"status":"ok","data":{"tab_id":"t","ext_id":"e2"}})"},
        {sample(ev::GlobalShortcutTriggeredEvent{{ev::ShortcutAction::ReopenClosedWindow, ev::ShortcutTriggerState::Released}}),
         R"({"action":"reopen-closed-window","state":"Released"})"},
        {sample(ev::AgentOperationRequestEvent{types::AgentBridgeRequest(
             types::AgentFsApprovalRequest{"r", types::AgentFsOperation::Read, "/p", std::nullopt, "why", std::nullopt})}),
         R"({"type":"fsApproval","id":"r","operation":"read","path":"/p","contextRelativePath":null,"reason":"why","sourceChatId":null})"},
        {sample(ev::AgentOperationTimeoutEvent{{"r-9"}}), R"({"requestId":"r-9"})"},
        {sample(ev::AgentToolProgressEvent{{std::nullopt, "search", ev::AgentToolProgressStatus::Finished}}),
         R"({"chatId":null,"toolName":"search","status":"finished"})"},
        {sample(ev::NativeAppStateChangedEvent{{"a", 7, ev::NativeAppState::Running, ev::NativeAppState::Launching, {"E1", "boom"}}}),
         R"({"appId":"a","sequence":7,"appState":"Running","appStatePrevious":"Launching","error":["E1","boom"]})"},
        {sample(ev::NativeWindowAddedEvent{{"a", "w", "f", "e", "T", {1, 2, 3, 4}}}),
         R"({"appId":"a","windowId":"w","frontWindowId":"f","eventId":"e","title":"T","pos":{"x":1,"y":2,"width":3,"height":4}})"},
        {sample(ev::NativeWindowUpdatedEvent{{"a", "w", "f", "e2", "T2", {-1, 0, 5, 6}}}),
         R"({"appId":"a","windowId":"w","frontWindowId":"f","eventId":"e2","title":"T2","pos":{"x":-1,"y":0,"width":5,"height":6}})"},
        {sample(ev::NativeWindowRemovedEvent{{"a", "w", "", "e3", "", {}}}),
         R"({"appId":"a","windowId":"w","frontWindowId":"","eventId":"e3","title":"","pos":{"x":0,"y":0,"width":0,"height":0}})"},
        {sample(ev::NativeOperationFailedEvent{{"a", 2, "w", "f", ev::NativeOperationType::SetNativeWindowBounds, "E", "m"}}),
         R"({"app_id":"a","sequence":2,"window_id":"w","front_window_id":"f","operation_type":"setNativeWindowBounds",)"
         R"("error_code":"E","error_message":"m"})"},
        {sample(ev::WindowActivityChangedEvent{{"main"}}), R"({"label":"main"})"},
        {sample(ev::WindowActivityChangedEvent{{std::nullopt}}), R"({"label":null})"},
    };
    for (const auto& [sent, expected] : cases) {
        const auto& [name, text, mismatch] = sent;
        EXPECT_EQ(text, expected) << name;
        // Keys, their order and the kind of every value, as the pages' bindings read the event.
        EXPECT_EQ(mismatch, "") << name;
    }
}

TEST_F(EventCatalogueEmit, EmittersByTypeSendTheirEventUnderItsName) {
    auto app = running->handle();
    struct Case {
        std::string_view event;
        std::function<Result<>()> send;
        std::string expected;
    };
    const Case cases[] = {
        {"fold-window-event", [&] { return emit<ev::FoldWindowEvent>(app); }, "[]"},
        {"notifications-invalidated-event", [&] { return emit<ev::NotificationsInvalidatedEvent>(app); }, "null"},
        {"app-exit-confirm-requested", [&] { return emit<ev::AppExitConfirmRequested>(app); }, "null"},
        {"app-exit-prepare-requested",
         [&] { return emit<ev::AppExitPrepareRequested>(app, {7, ev::AppExitPrepareStage::Cancel}); },
         R"({"requestId":7,"stage":"cancel"})"},
        {"download-status",
         [&] { return emit<ev::DownloadStatus>(app, JsonResult<ev::EventDownloadStatus>::err({2, "x"})); },
         R"({"status":"err","data":{"code":2,"message":"x"}})"},
        {"time-zone-change-event", [&] { return emit<ev::TimeZoneChangeEvent>(app, {0, 180}); },
         R"({"unixTimeMs":0,"utcOffsetMinutes":180})"},
        {"text-selection-action-event",
         [&] { return emit<ev::TextSelectionActionEvent>(app, {"t", ev::TextSelectionAction::AskAi, "x"}); },
         R"({"tabId":"t","action":"askAi","text":"x"})"},
    };
    for (const auto& c : cases) {
        std::mutex mutex;
        std::optional<std::string> seen;
        auto id = app.listen(std::string(c.event), [&](const Json& payload) {
            std::lock_guard lock(mutex);
            seen = payload.dump();
        });
        auto sent = c.send();
        EXPECT_TRUE(sent) << c.event;
        EXPECT_TRUE(wait_until([&] {
            std::lock_guard lock(mutex);
            return seen.has_value();
        })) << c.event;
        app.unlisten(id);
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen.value_or("<nothing>"), c.expected) << c.event;
    }
}

// The assertions of one event, shared by every event type: each type instantiates only its
// sample, its emission and its description. False when nothing was received.
bool received(std::string_view event_name, const std::string& text) {
    bool ok = false;
    [&] {
        ASSERT_NE(text, "<nothing>") << event_name;
        ok = true;
    }();
    return ok;
}

void check_shape(std::string_view event_name, const std::string& text, const Result<catalogue::TypeDescription>& type,
                 const catalogue::TypeCatalogue& types) {
    ASSERT_TRUE(type) << event_name << ": " << type.error().render();
    EXPECT_EQ(shape_check::shape_mismatch(Json::parse(text), *type, types), "") << event_name << ": " << text;
}

// Every listed event, with a payload built from its descriptors (every field filled), is sent
// under its name in the shape of its catalogue type: keys, their order and the kind of every
// value, as the pages' bindings read it. A new event is covered without a sample of its own.
TEST_F(EventCatalogueEmit, EveryListedEventWritesAFilledPayloadInTheShapeOfItsCatalogueType) {
    [&]<class... Es>(std::tuple<Es...>*) {
        auto one = [&]<class E>(E* /*tag*/) {
            const std::string text = emitted(E{testing::sample_value<typename E::Payload>()});
            if (!received(E::event_name, text)) return;
            check_shape(E::event_name, text, describe_listed_event<E>(types_), types_);
        };
        (one(static_cast<Es*>(nullptr)), ...);
    }(static_cast<ev::AllEventTypes*>(nullptr));
}

} // namespace
} // namespace merivane::commands
