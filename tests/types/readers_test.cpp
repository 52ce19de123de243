/*
 * Checks how JSON text is read into enums, tagged unions and records, down to the exact wording of
 * refusals. Most tables pair an input with an expected outcome, and the helper templates parse the
 * text, read it as the requested type and reduce the result to "ok" or the error message. Such a
 * string can't show which value was read, so separate reads after the tables check the chosen
 * enumerator, alternative or field. The last test writes records and reads them back.
 */
#include <gtest/gtest.h>

#include "types/agent/agent_records.hpp"
#include "types/browser/browser_records.hpp"
#include "types/db/db_command_records.hpp"
#include "types/shared_enums.hpp"
#include "types/system_records.hpp"

namespace merivane::types {
namespace {

// Bad JSON syntax gives "unparsable", which no table expects, so a slip in a row's JSON shows as a
// mismatch and can't pass for a refusal by the reader.
template <class T>
std::string outcome(std::string_view text) {
    auto value = wire::parse_value(text);
    if (!value) return "unparsable";
    auto r = wire::read<T>(*value);
    return r ? "ok" : r.error().message();
}

// Content read after its tag is known has the rules of content set aside.
template <class T>
std::string set_aside_outcome(std::string_view text) {
    auto value = wire::parse_value(text);
    if (!value) return "unparsable";
    T out{};
    // The `true` marks the value as set aside. It matters: `{"left":{}}` is refused for SoloSide
    // by `outcome` and accepted here.
    auto r = wire::read_into(wire::ValueSource(*value, true), out);
    return r ? "ok" : r.error().message();
}

// `expected` is either "ok" or the complete error message.
struct Case {
    std::string input;
    std::string expected;
};

TEST(SharedEnumReaders, NamesAndOneKeyObjects) {
    // Names match exactly: a capital letter or a leading space makes an unknown variant, and the
    // message quotes the input unchanged.
    const Case os_root[] = {
        {R"("home")", "ok"},
        {R"("Home")", "unknown variant `Home`, expected `home` or `absolute`"},
        {R"("HOME")", "unknown variant `HOME`, expected `home` or `absolute`"},
        {R"(" home")", "unknown variant ` home`, expected `home` or `absolute`"},
    };
    // The streamed input names the failing row, and EXPECT lets the remaining rows run.
    for (const auto& c : os_root) EXPECT_EQ(outcome<FileBrowserOsRootKind>(c.input), c.expected) << c.input;

    // An enum may also be an object whose only key is the name and whose value is null. Zero keys
    // and two keys get the same message, and a payload such as `1` is refused as not being a unit.
    const Case solo[] = {
        {R"({"left":null})", "ok"},
        {R"({"left":1})", "invalid type: integer `1`, expected unit"},
        {R"({"left":{}})", "invalid type: map, expected unit"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"({"left":null,"right":null})", "invalid value: map, expected map with a single key"},
        {R"(1)", "invalid type: integer `1`, expected string or map"},
    };
    for (const auto& c : solo) EXPECT_EQ(outcome<SoloSide>(c.input), c.expected) << c.input;
    EXPECT_EQ(set_aside_outcome<SoloSide>(R"({"left":{}})"), "ok");
    // The table only sees "ok"; this checks that the name reached the matching enumerator.
    EXPECT_EQ(wire::read<SoloSide>(*wire::parse_value(R"({"left":null})")).value(), SoloSide::Left);

    // The wording depends on how many names the enum has: one is given alone, two are joined by
    // "or", and three or more follow "expected one of".
    EXPECT_EQ(outcome<ImageCacheKind>(R"("avatar")"), "unknown variant `avatar`, expected `messenger-avatar`");
    EXPECT_EQ(outcome<MessengerVariant>(R"("external")"), "unknown variant `external`, expected `External` or `Telegram`");
    EXPECT_EQ(outcome<FileBrowserSortColumn>(R"("size")"), "unknown variant `size`, expected one of `name`, `type`, `modified`");
    EXPECT_EQ(outcome<SitePermissionValue>(R"("Allow")"), "unknown variant `Allow`, expected one of `allow`, `block`, `ask`");
    // Both keys are valid names here, so it is their number that is refused.
    EXPECT_EQ(outcome<SitePermissionValue>(R"({"allow":null,"block":null})"), "invalid value: map, expected map with a single key");
    EXPECT_EQ(outcome<MainSearchFocusKind>(R"("canvas_app")"), "ok");
    EXPECT_EQ(outcome<PasswordsMenuItem>(R"("checkup")"), "ok");
    EXPECT_EQ(outcome<TelegramTheme>(R"("night")"), "ok");
    EXPECT_EQ(outcome<PrivacyPermissionKind>(R"("fullDiskAccess")"), "ok");
    EXPECT_EQ(outcome<PrivacyPermissionKind>(R"("disk")"),
              "unknown variant `disk`, expected one of `camera`, `microphone`, `location`, `bluetooth`, `photos`, "
              "`filesAndFolders`, `localNetwork`, `mediaLibrary`, `fullDiskAccess`");
}

TEST(AgentBridgeCommandResultReader, Forms) {
    // A result is either an object with `type` and `data`, where unknown keys such as `note` are
    // ignored, or an array of tag and content. Where both keys are present, `data` stands before
    // `type`, so these rows cover content met ahead of its tag. That changes a message:
    // `[true,false]` as content gives "expected 1 element in sequence" in the object form but
    // "expected fewer elements in array" in the array form.
    const Case cases[] = {
        {R"({"data":{"approved":true},"type":"fsApproval","note":1})", "ok"},
        {R"({"type":"fsApproval"})", "missing field `data`"},
        {R"({"data":{"approved":true}})", "missing field `type`"},
        {R"(["fsApproval",[true]])", "ok"},
        {R"([true])", "invalid type: boolean `true`, expected variant identifier"},
        {R"([])", "invalid length 0, expected adjacently tagged enum AgentBridgeCommandResult"},
        {R"(["fsApproval"])", "invalid length 1, expected adjacently tagged enum AgentBridgeCommandResult"},
        {R"(["fsApproval",[true],1])", "invalid length 3, expected fewer elements in array"},
        {R"("fsApproval")", "invalid type: string \"fsApproval\", expected adjacently tagged enum AgentBridgeCommandResult"},
        {R"({"data":[],"type":"fsApproval"})", "invalid length 0, expected struct AgentFsApprovalResult with 1 element"},
        {R"({"data":["yes"],"type":"fsApproval"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"data":[true,false],"type":"fsApproval"})", "invalid length 2, expected 1 element in sequence"},
        {R"(["fsApproval",[true,false]])", "invalid length 2, expected fewer elements in array"},
        {R"({"data":{},"type":"fsApproval"})", "missing field `approved`"},
        {R"({"data":5,"type":"fsApproval"})", "invalid type: integer `5`, expected struct AgentFsApprovalResult"},
        {R"({"data":{"chatId":"c"},"type":"telegramChatChoice"})", "ok"},
        {R"({"data":{"chatId":"c"},"type":"other"})", "unknown variant `other`, expected `fsApproval` or `telegramChatChoice`"},
        // No chat: the user cancelled the choice.
        {R"({"data":{},"type":"telegramChatChoice"})", "ok"},
        {R"({"data":{"chatId":null},"type":"telegramChatChoice"})", "ok"},
        {R"(["telegramChatChoice",[null]])", "ok"},
        {R"(["telegramChatChoice",[]])", "invalid length 0, expected struct AgentTelegramChatChoiceResult with 1 element"},
        {R"({"data":{"chatId":5},"type":"telegramChatChoice"})", "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome<AgentBridgeCommandResult>(c.input), c.expected) << c.input;
    auto r = wire::read<AgentBridgeCommandResult>(*wire::parse_value(R"({"data":{"approved":true},"type":"fsApproval"})"));
    ASSERT_TRUE(r.has_value());
    // `std::get` throws if another alternative is held, so this also proves that the tag chose the
    // struct.
    EXPECT_TRUE(std::get<AgentFsApprovalResult>(*r).approved);
    auto cancelled = wire::read<AgentBridgeCommandResult>(*wire::parse_value(R"({"data":{},"type":"telegramChatChoice"})"));
    ASSERT_TRUE(cancelled.has_value());
    // A missing `chatId` is a successful read with an empty optional, which callers must tell
    // apart from an error.
    EXPECT_FALSE(std::get<AgentTelegramChatChoiceResult>(*cancelled).chat_id.has_value());
}

TEST(DbSearchLimitsReader, Forms) {
    // An empty `error` means that the read must succeed and both limits are compared; otherwise
    // only the message is.
    struct LimitsCase {
        std::string input;
        std::optional<std::uint32_t> contexts, entities;
        std::string error;
    };
    // Limits come as an array by position or as an object. A short array leaves the rest absent,
    // and null skips a position: `[null, 5]` sets only `entities`. The value 4294967296 is 2^32,
    // one more than a u32 holds, so it is an invalid value like -1, while 1.5 is an invalid type.
    const LimitsCase cases[] = {
        {"[]", std::nullopt, std::nullopt, ""},
        {"[10]", 10u, std::nullopt, ""},
        {"[null, 5]", std::nullopt, 5u, ""},
        {R"({"entities":2})", std::nullopt, 2u, ""},
        {"[1, 2, 3]", {}, {}, "invalid length 3, expected fewer elements in array"},
        {"[-1]", {}, {}, "invalid value: integer `-1`, expected u32"},
        {"[4294967296]", {}, {}, "invalid value: integer `4294967296`, expected u32"},
        {"[1.5]", {}, {}, "invalid type: floating point `1.5`, expected u32"},
        {"true", {}, {}, "invalid type: boolean `true`, expected struct DbSearchLimits"},
    };
    for (const auto& c : cases) {
        // The parse result is dereferenced unchecked, so every input in this table must be valid
        // JSON.
        auto r = wire::read<DbSearchLimits>(*wire::parse_value(c.input));
        if (!c.error.empty()) {
            // This has to stop the test on failure, because the next line reads `error()`, which
            // exists only on a failed read.
            ASSERT_FALSE(r.has_value()) << c.input;
            EXPECT_EQ(r.error().message(), c.error) << c.input;
            continue;
        }
        ASSERT_TRUE(r.has_value()) << c.input << ": " << r.error().message();
        EXPECT_EQ(r->contexts, c.contexts) << c.input;
        EXPECT_EQ(r->entities, c.entities) << c.input;
    }
    // Two levels are checked: the read itself succeeds, and the optional it yields is empty.
    auto none = wire::read<std::optional<DbSearchLimits>>(nullptr);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
}

TEST(RecordReaders, WrittenRecordsReadBack) {
    ExtensionInfo info{"id", "n", std::nullopt, "d", "1.0", "/p", std::nullopt, "h", true,
                       {ExtensionDisableReason::PermissionsIncrease}, {{"u", "t", ExtensionPageKind::SidePanel}}};
    auto back = wire::read_text<ExtensionInfo>(wire::to_text(info));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    // Comparing the written text covers the fields the writer emits without needing an equality
    // operator on the record.
    EXPECT_EQ(wire::to_text(*back), wire::to_text(info));
    // The alternative is picked by index because DbSearchTextHit serves more than one kind of hit,
    // so its type alone would not say which. For the same reason the check below compares the
    // index.
    DbSearchEntityHit hit(std::in_place_index<DbSearchEntityHit::CanvasSplit>, DbSearchTextHit{"s", "t", {}, {}, true, false});
    auto hit_back = wire::read_text<DbSearchEntityHit>(wire::to_text(hit));
    ASSERT_TRUE(hit_back.has_value()) << hit_back.error().message();
    EXPECT_EQ(hit_back->index(), DbSearchEntityHit::CanvasSplit);
}

} // namespace
} // namespace merivane::types
