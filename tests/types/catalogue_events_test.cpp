/*
 * Checks what the event payloads, the updater state and the result wrapper register in a type
 * catalogue. The tests describe types into a fresh catalogue, then look entries up by identity and
 * compare their wire keys, attributes, variants and docs. Two calls matter throughout: describe
 * registers the type itself and returns a reference to it, while describe_inline returns the
 * structure and registers just the types it refers to. The order of entries is part of what is
 * checked, so a change in the order of description can fail a test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "support/catalogue/wire_names.hpp"
#include "support/json/describe.hpp"
#include "types/args/screen_geometry.hpp"
#include "types/browser/browser_records.hpp"
#include "types/events/event_types.hpp"
#include "types/json_result.hpp"
#include "types/system_records.hpp"

// A payload record described as an area's events header describes its own: the file's defaults
// give its module and key rule.
namespace merivane::types::events::payload_recipe {
struct RecipePayload {
    std::string tab_id;
    bool is_visible = false;
};
} // namespace merivane::types::events::payload_recipe

namespace merivane::wire {
// The module is given here without its merivane_lib:: root; the entry carries it with that root in
// front, as the first test expects.
MERIVANE_DESCRIBE_DEFAULTS("tests::types::payload_recipe", Rename::CamelCase);
MERIVANE_DESCRIBE_PAYLOAD(types::events::payload_recipe::RecipePayload) {
    // Fields are listed under their declared snake_case names. The key rule of the defaults turns
    // tab_id into tabId and is_visible into isVisible.
    static constexpr auto fields = wire::fields(required("tab_id", &T::tab_id), required("is_visible", &T::is_visible));
};
} // namespace merivane::wire

// Registration by the descriptors of the event payloads and the updater state: which entries a
// description adds to a catalogue, in which order, under which identities.
namespace merivane::types {
namespace {

TEST(EventPayloadDescription, TakesTheModuleAndKeyRuleOfItsFile) {
    TypeCatalogue cat;
    auto shape = wire::detail::describe_inline<events::payload_recipe::RecipePayload>(cat);
    ASSERT_TRUE(shape) << shape.error().render();
    EXPECT_EQ(catalogue::record_wire_keys(*shape), (std::vector<std::string>{"tabId", "isVisible"}));
    // The inline description above left no entry for the payload itself, so it is described once
    // more as a reference before the search for its entry.
    ASSERT_TRUE(wire::describe<events::payload_recipe::RecipePayload>(cat).has_value());
    const auto found = std::ranges::find_if(cat.entries(), [](const auto& e) { return e.named.name == "RecipePayload"; });
    ASSERT_NE(found, cat.entries().end());
    EXPECT_EQ(found->named.module.view(), "merivane_lib::tests::types::payload_recipe");
}

using catalogue::Kind;
using catalogue::TypeCatalogue;
using catalogue::TypeDescription;
namespace ev = events;

// Identities in the order of registration, so that a comparison checks the order as well as the
// content.
std::vector<std::string> catalogue_identities(const TypeCatalogue& cat) {
    std::vector<std::string> out;
    for (const auto& e : cat.entries()) out.push_back(e.identity);
    return out;
}

TEST(UpdaterStateDescription, RegistersItsStatusTheTextTypeAndItsErrorInFieldOrder) {
    TypeCatalogue cat;
    auto shape = wire::detail::describe_inline<AppUpdateState>(cat);
    ASSERT_TRUE(shape) << shape.error().render();
    // Primitives and nullables make no entries of their own: `downloaded` is a plain U64 and adds
    // nothing, and the nullable `error` adds just the UpdateError it wraps. AppUpdateState is
    // absent because it was described inline.
    const std::vector<std::string> registered{"merivane_lib::updater::types::UpdateStatus", "builtin::String",
                                              "merivane_lib::updater::types::UpdateError"};
    EXPECT_EQ(catalogue_identities(cat), registered);

    // No container attributes: the declared names are the keys, the last one in snake_case.
    EXPECT_TRUE(shape->attributes.empty());
    EXPECT_EQ(catalogue::record_wire_keys(*shape),
              (std::vector<std::string>{"enabled", "status", "version", "notes", "downloaded", "total", "error",
                                        "reboot_confirmation_required"}));
    const auto& f = shape->fields.fields;
    // Indexes follow the key list above: 4 is downloaded, 5 is total, 6 is error.
    EXPECT_EQ(f[4].described(), TypeDescription::of(catalogue::Primitive::U64));
    EXPECT_EQ(f[5].described().kind, Kind::Nullable);
    ASSERT_EQ(f[6].described().kind, Kind::Nullable);
    EXPECT_EQ(f[6].described().children[0].ref().identity, "merivane_lib::updater::types::UpdateError");

    // Describing again has to find the entries already there: the same structure comes back and
    // the catalogue does not grow.
    auto again = wire::detail::describe_inline<AppUpdateState>(cat);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *shape);
    EXPECT_EQ(catalogue_identities(cat), registered) << "a second build registered more";

    const auto* error = cat.find("merivane_lib::updater::types::UpdateError");
    ASSERT_NE(error, nullptr);
    ASSERT_EQ(error->structure->variants.size(), 14u);
    // Variants are addressed by position. 13 is the last of the 14, so a variant added or moved
    // before it shows up here.
    EXPECT_EQ(catalogue::variant_wire_name(*error->structure, 3), "not_installed");
    EXPECT_EQ(catalogue::variant_wire_name(*error->structure, 13), "reboot_unconfirmed");
}

// Ties a payload type to the identity expected for it. The value carries the type along, so the
// generic lambda below can get P back from its argument.
template <class P>
struct PayloadCase {
    using type = P;
    // Written short: a full name starts with merivane_lib::, a bare name belongs to the browser
    // events module, and a leading '+' or '*' is explained where it is expanded.
    std::string_view identity;
};

TEST(ResultWrapperDescription, ThirtyTwoPayloadsLeaveOneGenericWrapperOneErrorAndAnEntryEach) {
    constexpr std::string_view b = "merivane_lib::plugins::browser::events::";
    constexpr std::string_view x = "merivane_lib::plugins::browser::extensions::events::";
    const auto cases = std::make_tuple(
        PayloadCase<ev::EmitScreenshot>{"merivane_lib::types::screenshot::EmitScreenshot"},
        PayloadCase<ev::EnergySource>{"merivane_lib::types::energy_source::EnergySource"},
        PayloadCase<ev::KeyboardLayout>{"merivane_lib::types::keyboard_layout::KeyboardLayout"},
        PayloadCase<ev::DiskList>{"merivane_lib::types::disk::DiskList"},
        PayloadCase<AudioState>{"merivane_lib::types::audio::AudioState"},
        PayloadCase<ev::Network>{"merivane_lib::types::network::Network"},
        PayloadCase<ev::EventEndLoadData>{"EventEndLoadData"}, PayloadCase<ev::EventFaviconData>{"EventFaviconData"},
        PayloadCase<ev::EventCloseTabData>{"EventCloseTabData"}, PayloadCase<ev::EventNavStateData>{"EventNavStateData"},
        PayloadCase<ev::EventDownloadStatus>{"EventDownloadStatus"},
        PayloadCase<ev::EventOpenNewTabData>{"EventOpenNewTabData"},
        PayloadCase<ev::EventSuspendTabData>{"EventSuspendTabData"},
        PayloadCase<ev::EventActivateTabData>{"EventActivateTabData"},
        PayloadCase<ev::EventPopupHeaderData>{"EventPopupHeaderData"},
        PayloadCase<ev::EventTabInMemoryData>{"EventTabInMemoryData"},
        PayloadCase<ev::EventBrowserTitleData>{"EventBrowserTitleData"},
        PayloadCase<ev::EventErrorLoadingData>{"EventErrorLoadingData"},
        PayloadCase<ev::EventAddressChangeData>{"EventAddressChangeData"},
        PayloadCase<ev::EventBrowserAudioState>{"EventBrowserAudioState"},
        PayloadCase<ev::EventBrowserLoadingData>{"EventBrowserLoadingData"},
        PayloadCase<ev::EventFramePresentedData>{"EventFramePresentedData"},
        PayloadCase<ev::EventOpenTabBrowserData>{"EventOpenTabBrowserData"},
        PayloadCase<ev::EventDownloadOnlyTabData>{"EventDownloadOnlyTabData"},
        PayloadCase<ev::EventContextCefTabsClosedData>{"EventContextCefTabsClosedData"},
        PayloadCase<ExtensionLoadFailure>{"*ExtensionLoadFailure"},
        PayloadCase<ev::EventExtensionEnabledData>{"+EventExtensionEnabledData"},
        PayloadCase<ev::EventExtensionDisabledData>{"+EventExtensionDisabledData"},
        PayloadCase<ev::EventExtensionInstalledData>{"+EventExtensionInstalledData"},
        PayloadCase<ev::EventExtensionPopupClosedData>{"+EventExtensionPopupClosedData"},
        PayloadCase<ev::EventExtensionUninstalledData>{"+EventExtensionUninstalledData"},
        PayloadCase<ev::EventExtensionActionUpdatedData>{"+EventExtensionActionUpdatedData"});
    // Keeps the table in step with the count of distinct payloads checked after the loop.
    static_assert(std::tuple_size_v<decltype(cases)> == 32);

    // One catalogue serves all the payloads. With a fresh one for each, repeated registration of
    // the wrapper or the error type could not be seen.
    TypeCatalogue cat;
    std::set<std::string> payloads;
    const std::string error_identity = "merivane_lib::types::error::Error";
    const std::string wrapper_identity = "merivane_lib::types::json_result::JsonResult";
    std::apply(
        [&](const auto&... c) {
            (
                [&](const auto& one) {
                    using P = typename std::remove_cvref_t<decltype(one)>::type;
                    // '+': an extension event payload; '*': a record described elsewhere, by name only.
                    std::string expected(one.identity);
                    // Taken before the text is rewritten, since the marker is gone afterwards.
                    // "+EventExtensionEnabledData" becomes the extension module's prefix plus the
                    // name, "EventCloseTabData" gets the browser module's prefix, and
                    // "*ExtensionLoadFailure" becomes "::ExtensionLoadFailure". The leading colons
                    // make the suffix match a whole name and not the tail of a longer one.
                    const bool by_name_only = expected.starts_with('*');
                    if (expected.starts_with('+')) expected = std::string(x) + expected.substr(1);
                    else if (by_name_only) expected = "::" + expected.substr(1);
                    else if (!expected.starts_with("merivane_lib::")) expected = std::string(b) + expected;
                    auto ref = wire::describe<JsonResult<P>>(cat);
                    // A fatal assertion leaves just the lambda of this payload; the fold goes on
                    // with the next one. The payload is then missing from the set, so the count
                    // below fails too.
                    ASSERT_TRUE(ref) << expected << ": " << ref.error().render();
                    ASSERT_EQ(ref->kind, Kind::Reference);
                    // The reference names the one generic wrapper for each payload. What differs
                    // between payloads is the type bound to T; E is bound to the same error type
                    // each time.
                    EXPECT_EQ(ref->ref().identity, wrapper_identity);
                    ASSERT_EQ(ref->ref().arguments.size(), 2u) << expected;
                    EXPECT_EQ(ref->ref().arguments[0].name, "T");
                    EXPECT_EQ(ref->ref().arguments[1].name, "E");
                    EXPECT_EQ(ref->ref().arguments[1].type.ref().identity, error_identity);
                    const std::string& bound = ref->ref().arguments[0].type.ref().identity;
                    if (by_name_only) EXPECT_TRUE(bound.ends_with(expected)) << bound;
                    else EXPECT_EQ(bound, expected);
                    EXPECT_NE(cat.find(bound), nullptr) << bound;
                    payloads.insert(bound);
                }(c),
                ...);
        },
        cases);
    EXPECT_EQ(payloads.size(), 32u) << "two payloads share one entry";

    // The wrapper is counted by name and not by identity, so a second JsonResult registered under
    // another identity would be counted too.
    int wrappers = 0, errors = 0;
    for (const auto& e : cat.entries()) {
        wrappers += e.named.name == "JsonResult";
        errors += e.identity == error_identity;
    }
    EXPECT_EQ(wrappers, 1);
    EXPECT_EQ(errors, 1);
    const auto* wrapper = cat.find(wrapper_identity);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->generics, (std::vector<std::string>{"T", "E"}));
    const TypeDescription& generic = *wrapper->structure;
    ASSERT_EQ(generic.variants.size(), 2u);
    // The stored structure keeps the parameters T and E. The first payload described must not end
    // up in it, because the references of all the others share this entry.
    EXPECT_EQ(generic.variants[0].fields.fields[0].described(), TypeDescription::generic("T"));
    EXPECT_EQ(generic.variants[1].fields.fields[0].described(), TypeDescription::generic("E"));
    EXPECT_EQ(catalogue::variant_wire_name(generic, 0), "ok");
    EXPECT_EQ(catalogue::variant_wire_name(generic, 1), "err");
    std::vector<std::string> keys;
    // The attribute order is compared as well: the rename rule in its write and read halves, then
    // the tag and the content key.
    for (const auto& [k, v] : generic.attributes.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"rename_all_on_write", "rename_all_on_read", "tag", "content"}));
}

TEST(TabPayloadDescriptions, EqualShapesStaySeparateEntriesAndKeepTheirSnakeCaseKeys) {
    TypeCatalogue cat;
    auto close = wire::describe<ev::EventCloseTabData>(cat);
    auto activate = wire::describe<ev::EventActivateTabData>(cat);
    auto audio = wire::describe<ev::EventBrowserAudioState>(cat);
    auto closed = wire::describe<ev::EventContextCefTabsClosedData>(cat);
    ASSERT_TRUE(close && activate && audio && closed);
    // The two payloads have equal structures, yet each keeps its own identity. Entries are told
    // apart by identity, and equal content does not merge them.
    EXPECT_NE(close->ref().identity, activate->ref().identity);
    EXPECT_EQ(*cat.find(close->ref().identity)->structure, *cat.find(activate->ref().identity)->structure);
    EXPECT_EQ(catalogue::record_wire_keys(*cat.find(audio->ref().identity)->structure),
              (std::vector<std::string>{"id", "context_id", "is_started", "is_muted"}));
    // The same declared name, camelCase here.
    EXPECT_EQ(catalogue::record_wire_keys(*cat.find(closed->ref().identity)->structure),
              (std::vector<std::string>{"contextId", "closedTabs"}));
    // None of these was described directly; they came in through the types the four payloads
    // reach.
    for (auto identity : {"merivane_lib::types::browser_tab_close::CloseBrowserTabResult",
                          "merivane_lib::types::browser_tab_close::CloseBrowserTabStatus",
                          "merivane_lib::plugins::browser::scroll::ScrollPoint"})
        EXPECT_NE(cat.find(identity), nullptr) << identity;
}

TEST(SystemRecordDescriptions, RenameRulesTagsAndDocsAreTheDeclaredOnes) {
    TypeCatalogue cat;
    ASSERT_TRUE(wire::describe<ev::EnergySource>(cat));
    ASSERT_TRUE(wire::describe<ev::WindowActivityData>(cat));
    ASSERT_TRUE(wire::describe<ev::LinkContext>(cat));
    ASSERT_TRUE(wire::describe<ev::GlobalShortcutTriggeredData>(cat));

    // EnergySource: no rule of its own; the variants name themselves and only Battery renames its fields.
    const auto& energy = *cat.find("merivane_lib::types::energy_source::EnergySource")->structure;
    // The tag is the sole attribute of the enum itself. The names "battery" and "cable" therefore
    // come from the variants, and the isCharging key from a rename rule that stands on the first
    // variant alone.
    std::vector<std::string> keys;
    for (const auto& [k, v] : energy.attributes.items()) keys.push_back(k);
    EXPECT_EQ(keys, std::vector<std::string>{"tag"});
    EXPECT_EQ(catalogue::variant_wire_name(energy, 0), "battery");
    EXPECT_EQ(catalogue::variant_wire_name(energy, 1), "cable");
    EXPECT_EQ(catalogue::variant_wire_keys(energy, 0), (std::vector<std::string>{"percent", "isCharging"}));
    keys.clear();
    // A rename is stored as two attributes, one for writing and one for reading. This variant has
    // both its own name and a rule for its fields, which makes four.
    for (const auto& [k, v] : energy.variants[0].attributes.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"rename_on_write", "rename_on_read", "rename_all_on_write",
                                              "rename_all_on_read"}));

    const auto& activity = *cat.find("merivane_lib::plugins::window::activity::WindowActivityData");
    EXPECT_EQ(activity.location.file, "src/plugins/window/activity");
    // Docs are kept byte for byte, with the space that begins them. The size counts UTF-8 bytes:
    // 23 ASCII characters and 40 Cyrillic letters of two bytes each give 23 + 80 = 103.
    const std::string& label_doc = activity.structure->fields.fields[0].doc;
    EXPECT_EQ(label_doc.size(), 103u);
    EXPECT_EQ(label_doc, " Label активного окна либо `null`, если приложение не в фокусе.");

    const auto& link = *cat.find("merivane_lib::types::app_link::LinkContext");
    EXPECT_EQ(link.structure->variants[0].doc.size(), 114u);
    EXPECT_EQ(catalogue::variant_wire_keys(*link.structure, 1), std::vector<std::string>{"contextId"});

    // The identity ends in GlobalShortcutTriggeredEvent although the C++ type is called
    // GlobalShortcutTriggeredData: the declared name is what counts in the catalogue.
    const auto& shortcut = *cat.find("merivane_lib::types::shortcuts::GlobalShortcutTriggeredEvent")->structure;
    EXPECT_TRUE(shortcut.attributes.empty());
    const auto& action = *cat.find("merivane_lib::types::shortcuts::ShortcutAction");
    EXPECT_EQ(catalogue::variant_wire_name(*action.structure, 1), "switch-app-forward");
    EXPECT_EQ(std::count(action.doc.begin(), action.doc.end(), '\n'), 1) << "two lines";
    const auto& state = *cat.find("merivane_lib::types::shortcuts::ShortcutTriggerState")->structure;
    // The wire name keeps its capital letter here, unlike the kebab-case names of the shortcut
    // actions.
    EXPECT_EQ(catalogue::variant_wire_name(state, 0), "Pressed");
}

} // namespace
} // namespace merivane::types
