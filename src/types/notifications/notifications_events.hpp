#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/json/wire.hpp"
#include "types/events/event.hpp"

// The notification area's event payloads and events.
// A descriptor's `line` is where the printed catalogue places its type.
namespace merivane::types::events {

struct NotificationId {
    std::string value;
};
enum class NotificationKind { Messenger, Cef, Os, AgentReply, AgentRequest, AppUpdate, PasswordsImport };
struct AudienceContext {
    std::string context_id;
};
// Tagged by "type": context {contextId}, unaddressed, everyone.
struct Audience : std::variant<AudienceContext, std::monostate, std::monostate> {
    using variant::variant;
    enum Index : std::size_t { Context, Unaddressed, Everyone };
};
struct NotificationSource {
    std::string key;
    std::string name;
};
struct NotificationContent {
    NotificationSource source;
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<std::string> icon;
};
enum class Origin { App, System };
enum class Dedup { Once, Replace };
enum class Deferral { Discard, UntilContext };
enum class SystemDelivery { Forwarded, Withheld, AlreadyShown, NotAddressed };

struct RouteChat {
    std::string chat_key;
};
struct RouteSite {
    std::string tab_id;
    std::string url;
};
struct RouteAgentChat {
    std::string chat_id;
};
// Tagged by "type": chat, site, agentChat, appUpdate, passwordsList.
struct RouteTarget : std::variant<RouteChat, RouteSite, RouteAgentChat, std::monostate, std::monostate> {
    using variant::variant;
    enum Index : std::size_t { Chat, Site, AgentChat, AppUpdate, PasswordsList };
};
struct NotificationRoute {
    std::optional<std::string> context_id;
    RouteTarget target;
};

struct NotificationEnvelope {
    NotificationId id;
    NotificationKind kind = NotificationKind::Messenger;
    Audience audience;
    std::optional<std::int64_t> received_at;
    NotificationContent content;
    std::optional<wire::JsonValue> payload;
    std::optional<NotificationRoute> route;
    Origin origin = Origin::App;
    Dedup dedup = Dedup::Once;
    Deferral deferral = Deferral::Discard;
};
struct NotificationPublishedData {
    NotificationEnvelope envelope;
    SystemDelivery system_delivery = SystemDelivery::Forwarded;
};

MERIVANE_EVENT_IN(NotificationsInvalidatedEvent, "plugins::notifications::events", NoValue);
MERIVANE_EVENT(NotificationPublishedEvent, NotificationPublishedData);
MERIVANE_EVENT_IN(NotificationRemovedEvent, "plugins::notifications::events", std::vector<NotificationId>);
MERIVANE_EVENT_IN_TO(NotificationActivatedEvent, "plugins::notifications::events", "main", NotificationRoute);
MERIVANE_EVENT_IN(NotificationUpdatedEvent, "plugins::notifications::events", NotificationEnvelope);

} // namespace merivane::types::events

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("plugins::notifications::envelope", Rename::CamelCase);
MERIVANE_DESCRIBE(types::events::NotificationKind) {
    static constexpr int line = 485;
    static constexpr auto variants = wire::variants(
        unit("Messenger", E::Messenger).doc(" Уведомления мессенджера. Привязаны к контексту."),
        unit("Cef", E::Cef).doc(" Web/push из CEF. Привязаны к контексту."),
        unit("Os", E::Os),
        unit("AgentReply", E::AgentReply).doc(" Агент ответил в чате"),
        unit("AgentRequest", E::AgentRequest).doc(" Агент ждёт решения человека и живёт до ответа или таймаута"),
        unit("AppUpdate", E::AppUpdate).doc(" Найдена новая версия приложения. Адресовано всем контекстам"),
        unit("PasswordsImport", E::PasswordsImport).doc(" Итог импорта паролей из CSV. Адресовано всем контекстам"));
};
MERIVANE_DESCRIBE(types::events::Origin) {
    static constexpr int line = 497;
    static constexpr std::string_view doc =
        " Чьё уведомление. `System` — захвачено у операционной системы: приложение им не владеет,\n"
        " не забывает его при смене пользователя и не отдаёт обратно в ОС.";
    static constexpr auto variants = wire::variants(unit("App", E::App), unit("System", E::System));
};
MERIVANE_DESCRIBE(types::events::Dedup) {
    static constexpr int line = 505;
    static constexpr std::string_view doc =
        " Что означает повторная публикация того же `id`.";
    static constexpr auto variants = wire::variants(
        unit("Once", E::Once).doc(" Повтор игнорируется: уведомление уже доставлено"),
        unit("Replace", E::Replace).doc(" Повтор заменяет содержимое и поднимает запись наверх журнала"));
};
MERIVANE_DESCRIBE(types::events::Deferral) {
    static constexpr int line = 514;
    static constexpr std::string_view doc =
        " Что делать с уведомлением, которому сейчас негде всплыть: его контекст не активен.";
    static constexpr auto variants = wire::variants(
        unit("Discard", E::Discard).doc(" Уведомление живёт моментом: не всплыло — осталось только в журнале"),
        unit("UntilContext", E::UntilContext).doc(" Уведомление ждёт возвращения человека в свой контекст и всплывает тогда"));
};
MERIVANE_DESCRIBE(types::events::SystemDelivery) {
    static constexpr int line = 523;
    static constexpr std::string_view doc =
        " Что центр сделал с уведомлением на стороне операционной системы";
    static constexpr auto variants = wire::variants(
        unit("Forwarded", E::Forwarded).doc(" Ушло в центр уведомлений ОС и уже показано ею"),
        unit("Withheld", E::Withheld).doc(" Система уведомления сейчас не принимает: приложение показывает их само"),
        unit("AlreadyShown", E::AlreadyShown).doc(" Показывать было нечего: уведомление пришло из самой ОС"),
        unit("NotAddressed", E::NotAddressed).doc(" Уведомление не адресовано активному контексту — всплывать ему негде"));
};
MERIVANE_DESCRIBE_AS(types::events::AudienceContext, "Audience::Context") {
    static constexpr int line = 830;
    static constexpr auto fields = wire::fields(required("context_id", &T::context_id));
};
MERIVANE_DESCRIBE(types::events::NotificationSource) {
    static constexpr int line = 835;
    static constexpr std::string_view doc =
        " Отправитель уведомления: приложение для системных, сайт для web-push";
    static constexpr auto fields = wire::fields(
        required("key", &T::key).doc(" Стабильный ключ группировки: AUMID для ОС, origin для web-push"),
        required("name", &T::name).doc(" Отображаемое имя отправителя"));
};
inline constexpr std::string_view kNotificationIconDoc =
    " Картинка уведомления: аватар отправителя или логотип приложения-источника.\n"
    " В системный тост уходит только `data:`-URL, путь показывает лишь оболочка";
// The payload's own type is any JSON value, which is recursive; the bindings take it as given here.
inline constexpr std::string_view kNotificationPayloadDoc =
    " Данные для собственного оформления вида. Форму знает тот, кто рисует; ядро\n"
    " переносит payload не читая.\n"
    " Тип задан вручную как произвольное значение: свободное JSON-значение рекурсивно,\n"
    " и его описание на месте сломало бы генерацию привязок.";
MERIVANE_DESCRIBE(types::events::NotificationContent) {
    static constexpr int line = 853;
    static constexpr std::string_view doc =
        " Текст уведомления в том виде, в каком его показывает операционная система. Он же —\n"
        " то, что рисует оболочка, если у вида нет собственного оформления.";
    static constexpr auto fields = wire::fields(
        required("source", &T::source),
        optional("title", &T::title),
        optional("body", &T::body),
        optional("icon", &T::icon).doc(kNotificationIconDoc));
};
MERIVANE_DESCRIBE_AS(types::events::RouteChat, "RouteTarget::Chat") {
    static constexpr int line = 865;
    static constexpr std::string_view module = "plugins::notifications::route";
    static constexpr auto fields = wire::fields(required("chat_key", &T::chat_key));
};
MERIVANE_DESCRIBE_AS(types::events::RouteSite, "RouteTarget::Site") {
    static constexpr int line = 870;
    static constexpr std::string_view module = "plugins::notifications::route";
    static constexpr auto fields = wire::fields(required("tab_id", &T::tab_id), required("url", &T::url));
};
MERIVANE_DESCRIBE_AS(types::events::RouteAgentChat, "RouteTarget::AgentChat") {
    static constexpr int line = 875;
    static constexpr std::string_view module = "plugins::notifications::route";
    static constexpr auto fields = wire::fields(required("chat_id", &T::chat_id));
};
MERIVANE_DESCRIBE(types::events::NotificationRoute) {
    static constexpr int line = 880;
    static constexpr std::string_view module = "plugins::notifications::route";
    static constexpr std::string_view doc =
        " Куда возвращает клик по уведомлению. Маршрут самодостаточен: контекст назван в нём\n"
        " самом, потому что вести по нему может и холодный старт, когда журнала ещё нет";
    static constexpr auto fields = wire::fields(
        optional("context_id", &T::context_id)
            .doc(" Контекст, в котором открывается цель. `None` — цель живёт вне контекстов"),
        required("target", &T::target));
};
MERIVANE_DESCRIBE(types::events::NotificationEnvelope) {
    static constexpr int line = 891;
    static constexpr std::string_view doc =
        " Единица журнала уведомлений. Один конверт описывает уведомление целиком: и для центра\n"
        " уведомлений ОС, и для любой поверхности приложения.";
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("kind", &T::kind),
        required("audience", &T::audience),
        optional("received_at", &T::received_at),
        required("content", &T::content),
        optional("payload", &T::payload).type_override().doc(kNotificationPayloadDoc),
        optional("route", &T::route).doc(" Куда возвращает клик по уведомлению. `None` — возвращать некуда"),
        required("origin", &T::origin),
        required("dedup", &T::dedup),
        required("deferral", &T::deferral));
};
MERIVANE_DESCRIBE_AS(types::events::NotificationPublishedData, "NotificationPublishedEvent") {
    static constexpr int line = 909;
    static constexpr std::string_view module = "plugins::notifications::events";
    static constexpr auto fields = wire::fields(
        required("envelope", &T::envelope),
        required("system_delivery", &T::system_delivery));
};

MERIVANE_DESCRIBE(types::events::NotificationId) {
    static constexpr int line = 1018;
    static constexpr std::string_view doc =
        " Идентификатор уведомления. Он же ключ дедупликации: одно логическое уведомление\n"
        " получает один id независимо от поверхности, на которой оказалось.";
    static constexpr auto inner = &T::value;
};
MERIVANE_DESCRIBE(types::events::Audience) {
    static constexpr int line = 1049;
    static constexpr std::string_view doc =
        " Кому адресовано уведомление";
    static constexpr auto encoding = internally_tagged("type");
    static constexpr auto variants = wire::variants(
        record_variant<0>("Context").doc(" Своему контексту: видно и всплывает системным тостом только в нём"),
        unit_variant<1>("Unaddressed").doc(" Никому: видно в любом контексте, но системным тостом не всплывает"),
        unit_variant<2>("Everyone").doc(" Всем: видно в любом контексте и всплывает системным тостом везде"));
};
MERIVANE_DESCRIBE(types::events::RouteTarget) {
    static constexpr int line = 1060;
    static constexpr std::string_view module = "plugins::notifications::route";
    static constexpr std::string_view doc =
        " Что открыть в контексте маршрута";
    static constexpr auto encoding = internally_tagged("type");
    static constexpr auto variants = wire::variants(
        record_variant<0>("Chat"),
        record_variant<1>("Site"),
        record_variant<2>("AgentChat"),
        unit_variant<3>("AppUpdate"),
        unit_variant<4>("PasswordsList"));
};

} // namespace merivane::wire

// The area's events: their emitters' payload writers (compiled in the area's codecs file) and the
// area's line in AllEventTypes.
namespace merivane::types::events {
MERIVANE_AREA_EVENTS(NotificationsEventTypes, NotificationPublishedEvent,
                     NotificationRemovedEvent,
                     NotificationActivatedEvent,
                     NotificationUpdatedEvent,
                     NotificationsInvalidatedEvent);
} // namespace merivane::types::events
