/*
 * Checks that describe_analytics_event_type fills a type catalogue with the event, the enums of
 * its properties and the text type, all with pinned names, docs, attributes and counts. The
 * fixture describes the event into a new catalogue before a test body runs. The tests then walk
 * from the event's variants to their fields, and look enums up by identity. kEnums is the shared
 * expectation for the enums' order, docs and number, so a change to the event's enums has to be
 * repeated there.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/events.hpp"
#include "support/catalogue/builtins.hpp"
#include "support/catalogue/type_catalogue.hpp"

// AnalyticsEvent and the enums of its properties as the type catalogue describes them.
namespace merivane::analytics::catalogue_event_test {
namespace {

using catalogue::Kind;
using catalogue::Primitive;
using catalogue::TypeCatalogue;
using catalogue::TypeDescription;

// Serves both as the prefix of the expected identities and as the exact module text of the event's
// entry.
constexpr std::string_view kEventsModule = "merivane_lib::analytics::events";

// The 27 enums in the order the event first refers to them, each with its doc text.
struct EnumRow {
    // The bare name; events_identity adds the module before a lookup.
    std::string_view name;
    // Compared exactly, so the leading space and inner line breaks count. Empty means that the
    // enum has no doc.
    std::string_view doc;
};
// The order is part of the check: an enum belongs where the event first refers to it, not at the
// end of the table.
const EnumRow kEnums[] = {
    {"ShellSessionEndReason", ""},
    {"ContextKind", " Совместного доступа к контекстам пока нет, поэтому фронт всегда шлёт `Local`."},
    {"ContextExitReason", ""},
    {"CanvasEntityKind", " Типы сущностей холста. Повторяют `CanvasObjectKind`"},
    {"MessengerKind", " Мессенджеры, с которыми работает приложение. Повторяют поле `messenger` чата"},
    {"MessengerContactSource", ""},
    {"ChatOpenSource", " Откуда открыли чат: из списка в окне мессенджера, из уведомления или из поиска"},
    {"TutorialScenarioFinishKind", " Тип завершения сценария"},
    {"TutorialStepFinishKind", " Тип завершения активного шага"},
    {"TutorialStepBypassKind", " Тип пропуска шага"},
    {"TutorialToggleSource", " Тип источника переключения"},
    {"Surface", ""},
    {"SurfaceSource", ""},
    {"FileOpenKind", " Вебвью-типы открываются на холсте, остальные уходят в системное приложение"},
    {"FileBrowserFolder", ""},
    {"SearchPlace", ""},
    {"ContextSearchResultKind", " Что открывают из поиска в контексте и в сплите"},
    {"MainSearchTarget", ""},
    {"MainSearchFocusKind", " Виды сущностей в выдаче поиска на главной"},
    {"AnalyticsNotificationKind", " Повторяют `NotificationKind` из `plugins/notifications`"},
    {"NotificationShownSurface",
     " Где человек увидел уведомление. Показывает либо ОС, либо приложение:\n тост рисуется только когда система "
     "уведомления не приняла"},
    {"NotificationClickTarget", " Повторяют `RouteTarget` из `plugins/notifications`"},
    {"WindowMode", ""},
    {"WindowModeSource", " Режим меняет и человек, и само приложение: источник отделяет одно от другого"},
    {"MainMenuItem", " Пункты бургер-меню на главной"},
    {"PasswordsMenuItem", ""},
    {"PasswordChangeKind", " Что случилось с записью пароля: добавили, поправили или удалили"},
};

// For example, "Surface" gives "merivane_lib::analytics::events::Surface".
std::string events_identity(std::string_view name) { return std::string(kEventsModule) + "::" + std::string(name); }

// Keeps the map's own order, so comparing the result with a vector checks the order of the
// attributes as well as their presence.
std::vector<std::string> attribute_keys(const catalogue::AttributeMap& attributes) {
    std::vector<std::string> out;
    for (const auto& [key, value] : attributes.items()) out.push_back(key);
    return out;
}
std::string text_attribute(const catalogue::AttributeMap& attributes, std::string_view key) {
    const auto* v = attributes.find(key);
    return v ? std::get<std::string>(*v) : std::string("<none>");
}

class AnalyticsEventCatalogue : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the bodies may use event without a
    // null check.
    void SetUp() override {
        auto ref = describe_analytics_event_type(types);
        ASSERT_TRUE(ref.has_value()) << ref.error().render();
        event_ref = std::move(*ref);
        const auto* found = types.find(events_identity("AnalyticsEvent"));
        ASSERT_NE(found, nullptr);
        event = found;
    }
    // Goes through the catalogue entry, because event_ref is a reference that carries the identity
    // and not the variants.
    const TypeDescription& shape() const { return *event->structure; }
    // Throws on an unknown name because ASSERT macros need a function returning void. GoogleTest
    // reports the exception as a failure of the running test.
    const catalogue::NamedTypeDescription& named(std::string_view name) const {
        const auto* found = types.find(events_identity(name));
        if (!found) throw std::runtime_error("not registered: " + std::string(name));
        return *found;
    }

    TypeCatalogue types;
    // What the describing call returned; compared later with the result of a second call.
    TypeDescription event_ref;
    // Not owned; set by SetUp from a lookup in types.
    const catalogue::NamedTypeDescription* event = nullptr;
};

TEST_F(AnalyticsEventCatalogue, RegistersItselfTheTwentySevenEnumsAndTextOnly) {
    std::vector<std::string> identities;
    for (const auto& e : types.entries()) identities.push_back(e.identity);
    // Begins as event, text, then the 27 enums, 29 entries in all. The swap below turns event,
    // text, ShellSessionEndReason into event, ShellSessionEndReason, text.
    std::vector<std::string> expected{events_identity("AnalyticsEvent"), std::string(catalogue::builtin::text_identity)};
    for (const EnumRow& row : kEnums) expected.push_back(events_identity(row.name));
    // The text entry comes in with the first text property, after the first enum (of the second event).
    std::swap(expected[1], expected[2]);
    EXPECT_EQ(identities, expected);
    EXPECT_EQ(event_ref.ref().identity, events_identity("AnalyticsEvent"));
    EXPECT_EQ(event->module, kEventsModule);
    EXPECT_EQ(event->location.file, "src/analytics/events");

    // Describing the event a second time must give an equal reference and add no entries.
    const std::size_t before = types.size();
    auto again = describe_analytics_event_type(types);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, event_ref);
    EXPECT_EQ(types.size(), before);
    // A second catalogue must match entry by entry, so the result is repeatable. The sizes are
    // asserted first to keep the index loop within both lists.
    TypeCatalogue fresh;
    ASSERT_TRUE(describe_analytics_event_type(fresh).has_value());
    ASSERT_EQ(fresh.size(), types.size());
    for (std::size_t i = 0; i < fresh.size(); ++i) EXPECT_EQ(fresh.entries()[i].named, types.entries()[i].named);
}

TEST_F(AnalyticsEventCatalogue, FortyTwoVariantsTaggedByEventWithPropertiesAsContent) {
    EXPECT_EQ(event->doc, " Каталог того, что уходит в PostHog. Держим одним файлом намеренно: состав\n"
                          " телеметрии должен просматриваться целиком.");
    ASSERT_EQ(shape().kind, Kind::Enum);
    // The event carries tag and content besides the two rename rules; its property enums have the
    // rename rules alone.
    EXPECT_EQ(attribute_keys(shape().attributes),
              (std::vector<std::string>{"rename_all_on_write", "rename_all_on_read", "tag", "content"}));
    EXPECT_EQ(text_attribute(shape().attributes, "rename_all_on_write"), "snake_case");
    EXPECT_EQ(text_attribute(shape().attributes, "rename_all_on_read"), "snake_case");
    EXPECT_EQ(text_attribute(shape().attributes, "tag"), "event");
    EXPECT_EQ(text_attribute(shape().attributes, "content"), "properties");

    const auto& variants = shape().variants;
    // Asserted before the loop because variants and wire names are paired there by index.
    ASSERT_EQ(variants.size(), kAnalyticsEventCount);
    std::size_t documented = 0;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        const auto& v = variants[i];
        SCOPED_TRACE(v.name);
        EXPECT_TRUE(v.attributes.empty());
        // Adds 1 for a variant with a doc and 0 for one without.
        documented += !v.doc.empty();
        // The reader's names are the rule applied to the declared names.
        EXPECT_EQ(wire::apply_rename(v.name, wire::Rename::SnakeCase, true), wire::variant_names<AnalyticsEvent>().wire[i]);
        // The two sign-in events carry no properties and so have the Unit form; the other variants
        // must have named fields.
        const bool sign_in = v.name == "AppSignedIn" || v.name == "AppSignedOut";
        EXPECT_EQ(v.fields.form, sign_in ? catalogue::FieldsForm::Unit : catalogue::FieldsForm::Named);
    }
    EXPECT_EQ(documented, 12u);
    // Indices count from zero in declaration order, so a variant inserted earlier shifts the
    // numbers used here. Index 27 also pins the word split: FileBrowserOsOpened becomes
    // file_browser_os_opened.
    EXPECT_EQ(variants[27].name, "FileBrowserOsOpened");
    EXPECT_EQ(wire::variant_names<AnalyticsEvent>().wire[27], "file_browser_os_opened");
    EXPECT_EQ(wire::variant_names<AnalyticsEvent>().wire[29], "folder_links_added_to_context");
    EXPECT_EQ(variants[37].doc, " Показом считаем два случая: уведомление показала ОС или приложение\n"
                                " нарисовало тост. Непоказанные — не адресованные контексту и отложенные,\n"
                                " которые так и не всплыли — не отправляем");
    EXPECT_EQ(variants[19].doc, " Завершился шаг онбординга. Строго парное с `TutorialStepStarted`,\n"
                                " из чего следует, что на момент события шаг был хотя бы один раз показан");
}

// Sorts every property by its type while checking it, then compares the totals. A nullable
// property is counted twice over: by name in the nullable set and by its inner type in kinds.
TEST_F(AnalyticsEventCatalogue, HundredAndThreePropertiesEightNullableNoneOptional) {
    std::map<std::string, int> kinds;
    std::set<std::string> nullable;
    std::map<std::string, int> enum_uses;
    int fields = 0;
    for (const auto& v : shape().variants) {
        for (std::size_t i = 0; i < v.fields.fields.size(); ++i) {
            const auto& f = v.fields.fields[i];
            // Variant and field name joined, as in "SearchOpened.context_id"; this is the key of
            // the nullable set and the label of failures.
            const std::string where = v.name + "." + v.fields.names[i];
            ++fields;
            EXPECT_FALSE(f.optional) << where;
            EXPECT_TRUE(f.attributes.empty()) << where;
            // Compares two booleans, so it fails both when another property gains a doc and when
            // MainMenuItemOpened.subitem loses its own.
            EXPECT_EQ(f.doc.empty(), where != "MainMenuItemOpened.subitem") << where;
            const TypeDescription* t = &f.described();
            // Steps inside the nullable wrapper, so that the checks below see the type it wraps.
            if (t->kind == Kind::Nullable) {
                nullable.insert(where);
                t = &t->children[0];
            }
            if (t->kind == Kind::Primitive) {
                ++kinds[std::string(catalogue::primitive_name(t->primitive))];
            } else {
                // Whatever is not a primitive has to be a reference to a registered entry; a shape
                // written inline in the property fails here.
                ASSERT_EQ(t->kind, Kind::Reference) << where;
                // Text is a catalogue entry too, so it is told from the enums by its identity.
                if (t->ref().identity == catalogue::builtin::text_identity) {
                    ++kinds["text"];
                } else {
                    ++kinds["enum"];
                    ++enum_uses[t->ref().identity];
                }
            }
        }
    }
    // The groups below add up to this number: 40 + 20 + 7 + 3 + 33 = 103.
    EXPECT_EQ(fields, 103);
    EXPECT_EQ(kinds, (std::map<std::string, int>{{"text", 40},
                                                 {std::string(catalogue::primitive_name(Primitive::U32)), 20},
                                                 {std::string(catalogue::primitive_name(Primitive::U64)), 7},
                                                 {std::string(catalogue::primitive_name(Primitive::Bool)), 3},
                                                 {"enum", 33}}));
    EXPECT_EQ(nullable, (std::set<std::string>{"TutorialToggled.scenario_id", "TutorialToggled.step_id",
                                               "SurfaceOpened.context_id", "SearchOpened.context_id",
                                               "NotificationShown.context_id", "NotificationClicked.context_id",
                                               "MainSearchContextOpened.focus_kind", "MainMenuItemOpened.subitem"}));
    // Compares the number of distinct enums with the table before the lookups below, since
    // operator[] would add a missing key. The 33 uses spread over 27 enums as 5 for MessengerKind,
    // 3 for ContextKind and one for each of the other 25.
    EXPECT_EQ(enum_uses.size(), std::size(kEnums));
    EXPECT_EQ(enum_uses[events_identity("MessengerKind")], 5);
    EXPECT_EQ(enum_uses[events_identity("ContextKind")], 3);
    // Variant 40 holds the one documented property, subitem, as its second field.
    const auto& menu = shape().variants[40];
    EXPECT_EQ(menu.fields.fields[1].doc, " Только у менеджера паролей: у него подменю из трёх пунктов");
}

// Looks up each enum by its table name, so a missing one ends the test through the exception from
// named.
TEST_F(AnalyticsEventCatalogue, EnumsCarryTheirDocsAndSnakeCaseRules) {
    for (const EnumRow& row : kEnums) {
        SCOPED_TRACE(row.name);
        const auto& e = named(row.name);
        EXPECT_EQ(e.doc, row.doc);
        EXPECT_TRUE(e.generics.empty());
        ASSERT_EQ(e.structure->kind, Kind::Enum);
        // No tag or content here: the variants are plain names without fields, as the loop below
        // confirms.
        EXPECT_EQ(attribute_keys(e.structure->attributes),
                  (std::vector<std::string>{"rename_all_on_write", "rename_all_on_read"}));
        EXPECT_EQ(text_attribute(e.structure->attributes, "rename_all_on_read"), "snake_case");
        for (const auto& v : e.structure->variants) {
            EXPECT_EQ(v.fields.form, catalogue::FieldsForm::Unit);
            EXPECT_TRUE(v.attributes.empty());
        }
    }
    // One declared name keeps each enum's own doc.
    auto variant_doc = [&](std::string_view type, std::string_view variant) {
        for (const auto& v : named(type).structure->variants)
            if (v.name == variant) return v.doc;
        return std::string("<none>");
    };
    // Reset occurs in three enums with three different docs, so a doc looked up by variant name
    // alone would be caught here.
    EXPECT_EQ(variant_doc("TutorialScenarioFinishKind", "Reset"), " Завершён при сбросе обучения");
    EXPECT_EQ(variant_doc("TutorialStepFinishKind", "Reset"), " Сброс шага при сбросе онбординга");
    EXPECT_EQ(variant_doc("TutorialToggleSource", "Reset"), " Сброс обучения");
    EXPECT_EQ(variant_doc("TutorialToggleSource", "Settings"), " Настройки");
    // An empty result is a real check: the variant exists and has no doc, although Settings in
    // TutorialToggleSource has one.
    EXPECT_EQ(variant_doc("MainMenuItem", "Settings"), "");
    EXPECT_EQ(variant_doc("TutorialStepFinishKind", "Button"), "");
    EXPECT_EQ(variant_doc("SurfaceSource", "Downloads"), " Файловый браузер поднимается показом скачанного файла");
    EXPECT_EQ(variant_doc("FileBrowserFolder", "Downloads"), "");
    // The wire names are also pinned by zero-based position, so reordering these enums breaks the
    // two checks.
    EXPECT_EQ(wire::variant_names<WindowModeSource>().wire[4], "file_in_system_app");
    EXPECT_EQ(wire::variant_names<AnalyticsNotificationKind>().wire[3], "agent_reply");
}

} // namespace
} // namespace merivane::analytics::catalogue_event_test
