/*
 * Parses small JSON texts, reads them into the messenger record types and checks either that the
 * read succeeds or that the rendered error is exact. A table of cases runs through one
 * parameterised test: each row names a record, read_as turns that name into the matching templated
 * read, and the test looks at the error alone. Because the table throws the read values away, the
 * plain tests at the end read more inputs and check that fields landed in the right members.
 * Together they fix the object form, the positional array form and the wording of refusals.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "types/notifications/messenger_records.hpp"

namespace merivane::types {
namespace {

// Rows carry this tag because a table entry cannot hold a template argument. Reactions and
// Reaction are different records: MessengerUnreadReactions and ReactionNotification.
enum class Rec { Event, Agent, Input, Deleted, Reactions, Envelope, Chat, Body, Reaction, Attribution, Message };

struct ReadCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores, as gtest requires.
    const char* name;
    Rec record;
    const char* json;
    const char* error; // "" when it reads
};
// gtest finds this through argument-dependent lookup, so it has to stay in the namespace of
// ReadCase; failing cases then show their name and JSON rather than raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name << ": " << c.json; }

// Reads the value as the record the tag names and keeps just success or the error. The drop lambda
// is generic because each read returns a Result of a different type, which the single Result<void>
// return cannot hold.
Result<void> read_as(Rec record, const wire::JsonValue& v) {
    const auto drop = [](auto r) -> Result<void> {
        if (!r) return std::unexpected(r.error());
        return {};
    };
    switch (record) {
    case Rec::Event: return drop(wire::read<TelegramEvent>(v));
    case Rec::Agent: return drop(wire::read<TelegramAgentResponse>(v));
    case Rec::Input: return drop(wire::read<MessengerNotificationInput>(v));
    case Rec::Deleted: return drop(wire::read<MessengerNotificationsDeleted>(v));
    case Rec::Reactions: return drop(wire::read<MessengerUnreadReactions>(v));
    case Rec::Envelope: return drop(wire::read<Envelope>(v));
    case Rec::Chat: return drop(wire::read<NotificationChat>(v));
    case Rec::Body: return drop(wire::read<DisplayBody>(v));
    case Rec::Reaction: return drop(wire::read<ReactionNotification>(v));
    case Rec::Attribution: return drop(wire::read<Attribution>(v));
    case Rec::Message: return drop(wire::read<MessageNotification>(v));
    }
    // Reached only for a value outside the enumerators, and it reports success. A new tag
    // therefore needs its own case above, or its rows expecting success would pass without any
    // read.
    return {};
}

// Neighbouring rows fix where absence and null differ: ready may lack data, while updateMe needs
// the key yet takes null. In arrays the content slot must be there even for ready, so ["ready"]
// fails with length 1. Trailing optional elements may be left off: ["r1", "ok"] reads as a
// four-element agent answer and [] as an Attribution, but [] is too short for a Chat. The huge
// messageId, 9223372036854775808, is one above the largest signed 64-bit integer, so it is refused
// as an invalid value, whereas 5.0 and "5" are refused by type.
constexpr ReadCase kReadCases[] = {
    // The event envelope of the messenger page.
    {"ready_without_data", Rec::Event, R"({"event": "ready"})", ""},
    {"ready_with_null", Rec::Event, R"({"event": "ready", "data": null})", ""},
    {"ready_with_object", Rec::Event, R"({"event": "ready", "data": {}})", "invalid type: map, expected unit variant TelegramEvent::Ready"},
    {"any_value_needs_data", Rec::Event, R"({"event": "updateMe"})", "missing field `data`"},
    {"any_value_takes_null", Rec::Event, R"({"event": "updateMe", "data": null})", ""},
    {"no_event_key", Rec::Event, R"({"data": 1})", "missing field `event`"},
    {"empty_object", Rec::Event, R"({})", "missing field `event`"},
    {"extra_key_skipped", Rec::Event, R"({"event": "updateConnection", "data": {"online": true}, "extra": 5})", ""},
    {"integer_tag", Rec::Event, R"({"event": 7, "data": 1})", "invalid type: integer `7`, expected string or map"},
    {"one_key_object_tag", Rec::Event, R"({"event": {"updateSignedIn": null}})", ""},
    {"capitalised_name", Rec::Event, R"({"event": "Ready"})",
     "unknown variant `Ready`, expected one of `ready`, `responseMe`, `responseAllChats`, `responseChats`, `responseAvatar`, "
     "`updateMe`, `updateSelectChat`, `updateSignedIn`, `updateSignedOut`, `updateUserStatus`, `updateTypingStatus`, "
     "`updateChats`, `updateChatsRemoved`, `updateAvatar`, `updateConnection`, `updateNotification`, "
     "`updateNotificationEdited`, `updateNotificationsCancelled`, `updateNotificationsDeleted`, `updateUnreadReactions`, "
     "`updateReset`, `agentResponse`"},
    {"array_form", Rec::Event, R"(["updateMe", {"userId": "1"}])", ""},
    {"array_unit_needs_content", Rec::Event, R"(["ready"])", "invalid length 1, expected adjacently tagged enum TelegramEvent"},
    {"array_too_long", Rec::Event, R"(["ready", null, 0])", "invalid length 3, expected fewer elements in array"},
    {"array_unit_content", Rec::Event, R"(["ready", 1])", "invalid type: integer `1`, expected unit variant TelegramEvent::Ready"},
    {"array_reset", Rec::Event, R"(["updateReset", null])", ""},
    {"array_agent_positional", Rec::Event, R"(["agentResponse", ["r", "ok"]])", ""},
    {"bare_text", Rec::Event, R"("ready")", "invalid type: string \"ready\", expected adjacently tagged enum TelegramEvent"},
    // The agent's answer.
    {"agent_minimal", Rec::Agent, R"({"requestId": "r1", "status": "ok"})", ""},
    {"agent_without_id", Rec::Agent, R"({"status": "ok"})", "missing field `requestId`"},
    {"agent_numeric_id", Rec::Agent, R"({"requestId": 5, "status": "ok"})", "invalid type: integer `5`, expected a string"},
    {"agent_null_error", Rec::Agent, R"({"requestId": "r1", "status": "error", "error": null})", ""},
    {"agent_array", Rec::Agent, R"(["r1", "ok"])", ""},
    {"agent_array_short", Rec::Agent, R"(["r1"])", "invalid length 1, expected struct TelegramAgentResponse with 4 elements"},
    {"agent_array_bad_error", Rec::Agent, R"(["r", "ok", 1, 2])", "invalid type: integer `2`, expected a string"},
    // Notification records.
    {"input_null_body", Rec::Input, R"({"key": "k", "peerId": "1", "authId": "2", "kind": "message", "notification": null})", ""},
    {"input_without_body", Rec::Input, R"({"key": "k", "peerId": "1", "authId": "2", "kind": "message"})", "missing field `notification`"},
    {"input_text_message_id", Rec::Input, R"({"key": "k", "peerId": "1", "authId": "2", "kind": "message", "messageId": "5", "notification": 1})",
     "invalid type: string \"5\", expected i64"},
    {"input_float_message_id", Rec::Input, R"({"key": "k", "peerId": "1", "authId": "2", "kind": "message", "messageId": 5.0, "notification": 1})",
     "invalid type: floating point `5.0`, expected i64"},
    {"input_huge_message_id", Rec::Input,
     R"({"key": "k", "peerId": "1", "authId": "2", "kind": "message", "messageId": 9223372036854775808, "notification": 1})",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {"input_numeric_peer", Rec::Input, R"({"key": "k", "peerId": 5, "authId": "2", "kind": "message", "notification": 1})",
     "invalid type: integer `5`, expected a string"},
    {"input_kind_case", Rec::Input, R"({"key": "k", "peerId": "1", "authId": "2", "kind": "Message", "notification": 1})",
     "unknown variant `Message`, expected `message` or `reaction`"},
    {"input_kind_empty_map", Rec::Input, R"({"key": "k", "peerId": "1", "authId": "2", "kind": {}, "notification": 1})",
     "invalid value: map, expected map with a single key"},
    {"input_kind_content", Rec::Input, R"({"key": "k", "peerId": "1", "authId": "2", "kind": {"reaction": 1}, "notification": 1})",
     "invalid type: integer `1`, expected unit"},
    {"input_array", Rec::Input, R"(["k", "1", "2", "message", null, {}])", ""},
    {"input_array_kind_object", Rec::Input, R"(["k", "p", "a", {"message": null}, null, {}])", ""},
    {"input_array_short", Rec::Input, R"(["k", "p", "a", "reaction", null])",
     "invalid length 5, expected struct MessengerNotificationInput with 6 elements"},
    {"input_array_long", Rec::Input, R"(["k", "1", "2", "message", null, {}, 0])", "invalid length 7, expected fewer elements in array"},
    {"deleted_empty", Rec::Deleted, R"({"peerId": "p", "authId": "a", "messageIds": []})", ""},
    {"deleted_null_ids", Rec::Deleted, R"({"peerId": "p", "authId": "a", "messageIds": null})", "invalid type: null, expected a sequence"},
    {"deleted_text_id", Rec::Deleted, R"({"peerId": "p", "authId": "a", "messageIds": [1, "2"]})", "invalid type: string \"2\", expected i64"},
    {"reactions_without_message", Rec::Reactions, R"({"authId": "a", "peerId": "p", "notificationKeys": []})", "missing field `messageId`"},
    {"reactions_null_message", Rec::Reactions, R"({"authId": "a", "peerId": "p", "messageId": null, "notificationKeys": []})",
     "invalid type: null, expected i64"},
    // The bridge envelope.
    {"envelope_without_payload", Rec::Envelope, R"({"channel": "scroll.position"})", ""},
    {"envelope_without_channel", Rec::Envelope, R"({"payload": 1})", "missing field `channel`"},
    {"envelope_array", Rec::Envelope, R"(["telegram", {"event": "ready"}])", ""},
    // Body records of a notification.
    {"chat_empty", Rec::Chat, R"({})", ""},
    {"chat_array_empty", Rec::Chat, R"([])", "invalid length 0, expected struct Chat with 2 elements"},
    {"body_null_text", Rec::Body, R"({"text": null})", ""},
    {"attribution_null_flag", Rec::Attribution, R"({"isAction": null})", "invalid type: null, expected a boolean"},
    {"attribution_numeric_sender", Rec::Attribution, R"({"sender": 5})", "invalid type: integer `5`, expected a string"},
    {"attribution_array_empty", Rec::Attribution, R"([])", ""},
    {"attribution_array_nulls", Rec::Attribution, R"([null, null])", "invalid type: null, expected a boolean"},
    {"message_without_body", Rec::Message, R"({})", "missing field `displayBody`"},
    {"message_null_body", Rec::Message, R"({"displayBody": null})", "invalid type: null, expected struct DisplayBody"},
    {"message_text_body", Rec::Message, R"({"displayBody": "x"})", "invalid type: string \"x\", expected struct DisplayBody"},
    {"message_bad_text", Rec::Message, R"({"displayBody": {"text": true}})", "invalid type: boolean `true`, expected a string"},
    {"reaction_text", Rec::Reaction, R"("x")", "invalid type: string \"x\", expected struct ReactionNotification"},
};

class MessengerRecordRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(MessengerRecordRead, ReadsOrRefusesWithTheText) {
    const auto& c = GetParam();
    const auto read = read_as(c.record, wire::JsonValue::parse(c.json));
    if (*c.error == '\0') {
        // The streamed error is evaluated on failure only, so error() is not called on a
        // successful read.
        EXPECT_TRUE(read.has_value()) << read.error().render();
    } else {
        // Stops here if the read succeeded, since the next line needs an error to render.
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().render(), c.error);
    }
}
// Names each case after its row; without the lambda gtest would number them, and a new row would
// shift the names after it.
INSTANTIATE_TEST_SUITE_P(Table, MessengerRecordRead, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The first two records order their ids differently: the deleted list is peer then auth, the
// unread reactions auth then peer. Both are strings, so a swap would still read without an error
// and the table could not notice it.
TEST(MessengerRecordValues, PositionalFormsKeepTheirFieldOrder) {
    const auto deleted = wire::read<MessengerNotificationsDeleted>(wire::JsonValue::parse(R"(["p1", "a1", [3, 4]])")).value();
    EXPECT_EQ(deleted.peer_id, "p1");
    EXPECT_EQ(deleted.auth_id, "a1");
    EXPECT_EQ(deleted.message_ids, (std::vector<std::int64_t>{3, 4}));
    const auto reactions = wire::read<MessengerUnreadReactions>(wire::JsonValue::parse(R"(["a1", "p1", 7, ["k1"]])")).value();
    EXPECT_EQ(reactions.auth_id, "a1");
    EXPECT_EQ(reactions.peer_id, "p1");
    EXPECT_EQ(reactions.message_id, 7);
    // Null in the fifth place means no message id; it still has to be written so that the body
    // stays sixth.
    const auto input = wire::read<MessengerNotificationInput>(wire::JsonValue::parse(R"(["k", "p", "a", "reaction", null, {}])")).value();
    EXPECT_EQ(input.kind, MessengerNotificationKind::Reaction);
    EXPECT_FALSE(input.message_id.has_value());
}

TEST(MessengerRecordValues, EventsCarryTheirContent) {
    const auto updated = wire::read<TelegramEvent>(wire::JsonValue::parse(R"({"data": {"userId": "1"}, "event": "updateMe"})")).value();
    // The enumerators double as variant indexes. Asserting the index first gives a clear failure,
    // since std::get on another alternative throws.
    ASSERT_EQ(updated.index(), TelegramEvent::UpdateMe);
    EXPECT_EQ(std::get<TelegramEvent::UpdateMe>(updated), wire::JsonValue::parse(R"({"userId": "1"})"));
    EXPECT_EQ(telegram_event_name(updated.index()), "updateMe");

    const auto agent = wire::read<TelegramEvent>(wire::JsonValue::parse(R"(["agentResponse", ["r", "ok"]])")).value();
    ASSERT_EQ(agent.index(), TelegramEvent::AgentResponse);
    EXPECT_EQ(std::get<TelegramEvent::AgentResponse>(agent).request_id, "r");
    // Two of four elements were given: the left-out data reads as JSON null and the left-out error
    // as no value.
    EXPECT_TRUE(std::get<TelegramEvent::AgentResponse>(agent).data.is_null());
    EXPECT_FALSE(std::get<TelegramEvent::AgentResponse>(agent).error.has_value());

    // The form of the event decides how strict its content is. In the object form a unit variant
    // may carry an empty object, so {"reaction": {}} gives Reaction.
    const auto note = wire::read<TelegramEvent>(wire::JsonValue::parse(
        R"({"event": "updateNotification", "data": {"key": "k", "peerId": "1", "authId": "2", "kind": {"reaction": {}}, "notification": null}})"));
    ASSERT_TRUE(note.has_value()) << note.error().render();
    EXPECT_EQ(std::get<TelegramEvent::UpdateNotification>(*note).kind, MessengerNotificationKind::Reaction);
    // Identical content sent in the array form fails at the kind, because there the empty object
    // does not count as a unit.
    const auto straight = wire::read<TelegramEvent>(wire::JsonValue::parse(
        R"(["updateNotification", {"key": "k", "peerId": "1", "authId": "2", "kind": {"reaction": {}}, "notification": null}])"));
    ASSERT_FALSE(straight.has_value());
    EXPECT_EQ(straight.error().render(), "invalid type: map, expected unit");
    // An over-long record also words its refusal by route: seven elements under data give
    // "expected 6 elements in sequence", while the same array read on its own gives "expected
    // fewer elements in array" in the table.
    const auto long_aside = wire::read<TelegramEvent>(
        wire::JsonValue::parse(R"({"event": "updateNotification", "data": ["k", "1", "2", "message", null, {}, 0]})"));
    ASSERT_FALSE(long_aside.has_value());
    EXPECT_EQ(long_aside.error().render(), "invalid length 7, expected 6 elements in sequence");
}

// One body is read three times as different records, so each reader has to tolerate the members
// meant for the others; a strict check for unknown keys would break this sharing.
TEST(MessengerRecordValues, OneNotificationBodyServesEveryReader) {
    const auto body = wire::JsonValue::parse(R"({"displayBody": {"text": "hi", "icon": "photo"}, "sender": "x", "isAction": false, "emoji": "e"})");
    EXPECT_EQ(wire::read<MessageNotification>(body).value().display_body.text, "hi");
    EXPECT_EQ(wire::read<Attribution>(body).value().sender, "x");
    EXPECT_EQ(wire::read<ReactionNotification>(body).value().emoji, "e");
    const auto chat = wire::read<NotificationChat>(wire::JsonValue::parse(R"(["Team", "group"])")).value();
    EXPECT_EQ(chat.title, "Team");
    EXPECT_EQ(chat.chat_type, "group");
    // A missing second element leaves the flag false, whereas the table shows that an explicit
    // null there is refused.
    const auto attribution = wire::read<Attribution>(wire::JsonValue::parse(R"(["x"])")).value();
    EXPECT_EQ(attribution.sender, "x");
    EXPECT_FALSE(attribution.is_action);
}

} // namespace
} // namespace merivane::types
