/*
 * Pins the exact texts that several small writers and readers give: icon cache errors with their
 * codes, debug names beside wire names, the disk list's JSON, and the errors of the probe request
 * reader. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/json/wire.hpp"
#include "types/args/script_inputs.hpp"
#include "types/events/notification_debug_names.hpp"
#include "types/files/files_command_records.hpp"
#include "types/files/files_events.hpp"
#include "types/icon_cache_error.hpp"
#include "types/notifications/notifications_events.hpp"

namespace merivane::types {
namespace {

TEST(IconCacheError, EachKindHasItsTextAndCode) {
    using K = IconCacheError::Kind;
    // One expected conversion: an error built from kind and detail must give this message and this
    // code.
    struct Case {
        K kind;
        std::string detail;
        std::string message;
        std::int32_t code;
    };
    // Not every kind uses its detail: ManifestPathNoParent drops the "ignored" it is given.
    // InvalidApplicationPath appends it even when empty, so its message keeps the space after the
    // colon.
    const Case cases[] = {
        {K::AppLocalDataDir, "no home", "Can't get app local data dir: no home", 500},
        {K::CreateIconDir, "denied", "Failed to create icon dir: denied", 501},
        {K::ManifestPathNoParent, "ignored", "Manifest path has no parent", 502},
        {K::SerializeManifest, "bad", "Serialize icon manifest failed: bad", 502},
        {K::CreateManifestTemp, "full", "Create manifest temp failed: full", 502},
        {K::WriteManifestTemp, "io", "Write manifest temp failed: io", 502},
        {K::FlushManifestTemp, "io", "Flush manifest temp failed: io", 502},
        {K::ReplaceManifest, "busy", "Replace icon manifest failed: busy", 502},
        {K::GenerationFailedRecently, "", "Icon generation failed recently", 502},
        {K::InvalidApplicationPath, "", "Invalid application path: ", 503},
    };
    for (const auto& c : cases) {
        IconCacheError error{c.kind, c.detail};
        EXPECT_EQ(icon_cache_error_to_error(error), (Error{c.code, c.message})) << c.message;
        EXPECT_EQ(error.detail, c.detail);  // taken by reference: left intact
    }
    // The text is passed through as it is: empty stays empty and the outer spaces are not trimmed.
    EXPECT_EQ(display(AgentToolError{""}), "");
    EXPECT_EQ(display(AgentToolError{" as is "}), " as is ");
}

TEST(NotificationDebugNames, NamesAsDeclaredWhileTheWireKeepsItsOwnCase) {
    using events::AudienceClass;
    using events::SystemDelivery;
    EXPECT_EQ(debug_name(AudienceClass::ActiveContext), "ActiveContext");
    EXPECT_EQ(debug_name(AudienceClass::ForeignContext), "ForeignContext");
    EXPECT_EQ(debug_name(AudienceClass::Unaddressed), "Unaddressed");
    EXPECT_EQ(debug_name(AudienceClass::Everyone), "Everyone");
    const std::pair<SystemDelivery, std::string_view> deliveries[] = {{SystemDelivery::Forwarded, "Forwarded"},
                                                                      {SystemDelivery::Withheld, "Withheld"},
                                                                      {SystemDelivery::AlreadyShown, "AlreadyShown"},
                                                                      {SystemDelivery::NotAddressed, "NotAddressed"}};
    for (const auto& [value, name] : deliveries) {
        EXPECT_EQ(events::debug_name(value), name);
        std::string wire_name(name);
        // Lowers the first letter only, by ASCII arithmetic: 'F' is 70, and 70 - 65 + 97 is 102,
        // 'f'. "AlreadyShown" becomes "alreadyShown". This relies on each name starting with a
        // capital letter.
        wire_name[0] = static_cast<char>(wire_name[0] - 'A' + 'a');
        EXPECT_EQ(wire::to_text(value), "\"" + wire_name + "\"");
    }
}

// get_disks answers with the disk list's own writer: declared keys, list order, JSON escapes.
TEST(DiskListWriter, WritesDeclaredKeysInListOrder) {
    // An empty list still writes its key with an empty array.
    EXPECT_EQ(wire::to_text(events::DiskList{}), R"({"disks":[]})");
    events::DiskList two{{{"C:\\", "Local \"Disk\"", false}, {"/media/usb", "USB", true}}};
    // The two raw literals join into one string. The mount path holds a single backslash, which
    // JSON writes as two, and the quotes around Disk are escaped too.
    EXPECT_EQ(wire::to_text(two),
              R"({"disks":[{"mount_path":"C:\\","name":"Local \"Disk\"","is_removable":false},)"
              R"({"mount_path":"/media/usb","name":"USB","is_removable":true}]})");
}

TEST(ProbeRequestReader, VariantsNameThemselvesOnlyForContentThatIsNoRecord) {
    // The content is an object with a wrong type inside one field, so the error must be about that
    // field and not name the variant.
    auto ids = wire::read_text<args::TelegramProbeRequest>(R"({"type":"getChats","ids":5})");
    ASSERT_FALSE(ids.has_value());
    EXPECT_EQ(ids.error().message().find("struct variant"), std::string::npos) << ids.error().message();
    auto ok = wire::read_text<args::TelegramProbeRequest>(R"({"type":"setLang","langCode":"ru"})");
    ASSERT_TRUE(ok.has_value()) << ok.error().message();
    EXPECT_EQ(ok->index(), args::TelegramProbeRequest::SetLang);

    // A bare number has no type key from which to choose a variant, so the failure is about the
    // shape of the input.
    auto shape = wire::read<args::TelegramProbeRequest>(wire::JsonValue(7));
    ASSERT_FALSE(shape.has_value());
    EXPECT_TRUE(shape.error().message().starts_with("invalid type: ")) << shape.error().message();
}

} // namespace
} // namespace merivane::types
