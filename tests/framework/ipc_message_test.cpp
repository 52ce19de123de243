/*
 * Feeds JSON texts to parse_ipc_request and compares the exact texts and bytes that the ipc_*
 * builders return. The parsing tests go through the overload that also hands back the id, because
 * a refused call can be settled only when its id is known. Whether the id survives depends on the
 * kind of refusal and on where the id stands in the text. The builder tests spell out whole
 * messages, so a change in key order, quoting or byte order fails them.
 */
#include "framework/transport/ipc_message.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>

namespace merivane::framework::transport {
namespace {

// The id is 2^64 - 1, the largest a uint64 holds; a detour through a double or a signed integer
// would change it. The keys also come with `args` first, so their order must not matter, and a
// request without `args` gets an empty object.
TEST(ParseIpcRequest, ReadsIdCommandAndArguments) {
    auto request = parse_ipc_request(R"({"args":{"k":[1]},"cmd":"db_probe","id":18446744073709551615})");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id, 18446744073709551615ull);
    EXPECT_EQ(request->cmd, "db_probe");
    EXPECT_EQ(request->args.to_json(), Json::parse(R"({"k":[1]})"));
    auto bare = parse_ipc_request(R"({"id":0,"cmd":"x"})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->args.to_json(), Json::object());
}

TEST(ParseIpcRequest, RefusesMalformedMessagesKeepingAUsableId) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> id;
    };
    // 1.5 and true are no ids, so nothing is kept for them; ids 3 and 4 are usable although `cmd`
    // beside them is null or an array.
    const Case cases[] = {
        {"", std::nullopt},          {"{", std::nullopt},           {"null", std::nullopt},
        {"\"id\"", std::nullopt},    {R"({"id":1.5,"cmd":"a"})", std::nullopt},
        {R"({"id":true,"cmd":"a"})", std::nullopt},                 {R"({"id":3,"cmd":null})", 3},
        {R"({"id":4,"cmd":["a"]})", 4},
    };
    for (const auto& c : cases) {
        // No case expects 99, so the parser has to write the id on every refusal, clearing it when
        // the text has none.
        std::optional<std::uint64_t> id = 99;
        auto request = parse_ipc_request(c.text, id);
        ASSERT_FALSE(request) << c.text;
        EXPECT_EQ(id, c.id) << c.text;
        EXPECT_TRUE(request.error().has_mark(kMalformedIpcMessage)) << c.text;
        EXPECT_TRUE(request.error().render().starts_with("malformed IPC message: ")) << request.error().render();
    }
}

// A request refused for a value no JSON reader may take: the id read before the value is kept, so
// that the page can settle the call, and the reason is named.
struct RefusedRequest {
    std::string text;
    std::optional<std::uint64_t> id;
    // Compared as a prefix of what follows "malformed IPC message: ", so the rendered error may go
    // on after it.
    std::string reason;
};

// A failed ASSERT here leaves only this helper: the remaining cases are skipped, but the calling
// test goes on. The id starts empty, so a nullopt case does not show that an old value is cleared.
void expect_refused(std::span<const RefusedRequest> cases) {
    for (const auto& c : cases) {
        std::optional<std::uint64_t> id;
        auto request = parse_ipc_request(c.text, id);
        ASSERT_FALSE(request) << c.text;
        EXPECT_EQ(id, c.id) << c.text;
        EXPECT_TRUE(request.error().render().starts_with("malformed IPC message: " + c.reason)) << request.error().render();
    }
}

TEST(ParseIpcRequest, AnEscapedLoneSurrogateKeepsTheIdReadBeforeIt) {
    using Case = RefusedRequest;
    const Case cases[] = {
        {R"({"id":1,"cmd":"echo","args":{"s":"\ud800"}})", 1, "unexpected end of hex escape"},
        {R"({"id":2,"cmd":"echo","args":["a\ud800\u0041"]})", 2, "lone leading surrogate in hex escape"},
        {R"({"id":3,"cmd":"echo","args":{"s":"\udc00"}})", 3, "invalid unicode code point"},
        {R"({"id":4,"cmd":"\ud800x"})", 4, "unexpected end of hex escape"},
        {R"({"cmd":"echo","args":"\ud800","id":5})", std::nullopt, "unexpected end of hex escape"},
        {R"(["\ud800"])", std::nullopt, "not valid JSON"},
    };
    expect_refused(cases);
    // A surrogate pair is one character; broken JSON elsewhere keeps the id unknown.
    auto pair = parse_ipc_request(R"({"id":6,"cmd":"echo","args":"\ud83d\ude00"})");
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->args.to_json(), Json("\xF0\x9F\x98\x80"));
    // Each id comes first and is still dropped, since these texts are not JSON at all: a hex
    // escape cut short, the unknown escape \q, and a raw byte that is not UTF-8. The first also
    // holds a lone surrogate, which alone would have kept id 7.
    const std::string broken_texts[] = {R"({"id":7,"cmd":"echo","args":"\ud800\u00")", R"({"id":8,"cmd":"echo","args":"\q"})",
                                        "{\"id\":9,\"cmd\":\"echo\",\"args\":\"\xff\"}"};
    for (const std::string& text : broken_texts) {
        std::optional<std::uint64_t> id;
        auto broken = parse_ipc_request(text, id);
        ASSERT_FALSE(broken) << text;
        EXPECT_EQ(id, std::nullopt) << text;
        EXPECT_EQ(broken.error().render(), "malformed IPC message: not valid JSON") << text;
    }
}

// A number past the double's range is well-formed JSON no value can hold: refused like a lone
// surrogate, with the id when it came first. One too small to hold is zero.
TEST(ParseIpcRequest, ANumberBeyondTheDoublesRangeKeepsTheIdReadBeforeIt) {
    using Case = RefusedRequest;
    // The long integer is 2^1024 - 2^970, halfway between the largest double and 2^1024: the
    // smallest value that rounds out of range, written without an exponent.
    const Case cases[] = {
        {R"({"id":1,"cmd":"db_execute_mutation","args":{"input":{"positionX":1e999}}})", 1, "number out of range"},
        {R"({"id":2,"cmd":"echo","args":[-1e400]})", 2, "number out of range"},
        {R"({"id":3,"cmd":"echo","args":[1, 179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497792]})", 3, "number out of range"},
        {R"({"args":1e999,"cmd":"echo","id":4})", std::nullopt, "number out of range"},
        {R"({"id":1e999,"cmd":"echo"})", std::nullopt, "number out of range"},
        {R"([1e999])", std::nullopt, "not valid JSON"},
    };
    expect_refused(cases);
    auto tiny = parse_ipc_request(R"({"id":5,"cmd":"echo","args":[1e-999,-1e-400]})");
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->args.to_json(), Json::array({0.0, -0.0}));
}

TEST(IpcTexts, HaveTheBridgeShapes) {
    EXPECT_EQ(ipc_reply_text(5, InvokeReply(JsonText{R"({"a":1})"})), R"({"id":5,"ok":{"a":1}})");
    // A rejection carries JSON text already, so its quotes are part of the value and it goes in as
    // it stands.
    EXPECT_EQ(ipc_reply_text(6, InvokeReply(fail(rejection(R"("nope")")))), R"({"id":6,"err":"nope"})");
    EXPECT_EQ(ipc_reply_text(8, InvokeReply(fail("plain \"text\""))), R"({"id":8,"err":"plain \"text\""})")
        << "an error that is not a rejection goes as its text, a JSON string";
    EXPECT_EQ(ipc_reply_text(7, InvokeReply(JsonText{"null"})), R"({"id":7,"ok":null})");
    // The id leads as eight bytes, highest first, and the body follows without a separator; eight
    // different bytes make a swapped order show.
    EXPECT_EQ(ipc_binary_reply(0x0102030405060708, {0xff}), std::string("\x01\x02\x03\x04\x05\x06\x07\x08\xff", 9));
    EXPECT_EQ(ipc_error_text(std::nullopt, "bad"), R"({"id":null,"err":"bad"})");
    EXPECT_EQ(ipc_event_text("db-pool-changes-event", Json::array()), R"({"event":"db-pool-changes-event","payload":[]})");
    EXPECT_EQ(ipc_channel_text(9, Json("x")), R"({"channel":9,"payload":"x"})");
}

// An event's name is written as the JSON text of the string, whatever its bytes.
TEST(IpcTexts, AnEventNameIsWrittenAsItsJsonString) {
    // Space and ~ are the ends of printable ASCII and \x7f lies just past them. The name with a
    // NUL needs its length, 5, or the string would end at "nul".
    for (const std::string& name : std::initializer_list<std::string>{"db-pool-changes-event", "a/b:c_d", " ~", "quo\"te", "back\\slash", "tab\tnl\n",
                                   std::string("nul\0x", 5), "\x7f", "caf\xc3\xa9", "bad\xff"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ipc_event_text_raw(name, "[1]"), "{\"event\":" + wire_dump(Json(name)) + ",\"payload\":[1]}");
    }
}

TEST(IpcTexts, InvalidUtf8IsReplacedNotFatal) {
    std::string bad = "a\xff";
    // EF BF BD is U+FFFD, the replacement character, standing in for the single bad byte.
    EXPECT_EQ(ipc_event_text("e", Json(bad)), "{\"event\":\"e\",\"payload\":\"a\xEF\xBF\xBD\"}");
}

} // namespace
} // namespace merivane::framework::transport
