/*
 * Checks the shape transport from the inside out: first the pure steps (request URL, Retry-After,
 * status mapping, backend configuration, body decoding), then whole fetches against a local HTTPS
 * peer. A fetch ends in one outcome, either a response with headers and messages or an error whose
 * kind tells the caller how to go on. The message tests hold two readers against each other, so
 * that the in-place one gives the same messages and the same errors as the plain one.
 */
#include "plugins/db/sync/transport/shape_transport.hpp"

#include <gtest/gtest.h>

#include "support/env.hpp"
#include "testing/http_server.hpp"

namespace merivane::db {
namespace {

using TransportKind = SyncTransportError::Kind;

TEST(ShapeTransportTest, RequestQueryFollowsThePhaseOfTheStream) {
    // A stream without a handle starts at offset -1, and the absent handle, cursor and live flag
    // leave no empty parameters in the query.
    ShapeFetchRequest fresh{"context", "/sync/shapes/context", std::nullopt, "-1", std::nullopt, false};
    EXPECT_EQ(shape_request_url("https://h/api", fresh), "https://h/api/sync/shapes/context?offset=-1");
    // The space in the handle must come out as %20, or the URL would be malformed.
    ShapeFetchRequest live{"context", "/sync/shapes/context", "h 1", "5_0", "c9", true};
    EXPECT_EQ(shape_request_url("https://h", live), "https://h/sync/shapes/context?offset=5_0&handle=h%201&cursor=c9&live=true");
    // A path without a leading slash gets one, so the host and the path do not run together.
    ShapeFetchRequest relative{"x", "shapes/x", std::nullopt, "-1", std::nullopt, false};
    EXPECT_EQ(shape_request_url("https://h", relative), "https://h/shapes/x?offset=-1");
}

TEST(ShapeTransportTest, RetryAfterReadsSecondsAndDates) {
    // This instant is 22:13:20 GMT on 14 November 2023. The date ten seconds later therefore gives
    // 10000 ms, and the one at 22:00:00, already past, gives 0 instead of a negative wait.
    const auto now = std::chrono::system_clock::from_time_t(1'700'000'000);
    EXPECT_EQ(retry_after_value_ms(" 120 ", now), 120000u);
    EXPECT_EQ(retry_after_value_ms("+2", now), 2000u);
    // Seconds too large for 64 bits saturate at the maximum instead of wrapping round to a short
    // wait.
    EXPECT_EQ(retry_after_value_ms("99999999999999999999", now), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(retry_after_value_ms("Tue, 14 Nov 2023 22:13:30 GMT", now), 10000u);
    EXPECT_EQ(retry_after_value_ms("Tue, 14 Nov 2023 22:00:00 GMT", now), 0u);
    // Neither a number nor a date gives no value at all, which differs from 0, a wait that is
    // already over.
    EXPECT_EQ(retry_after_value_ms("-", now), std::nullopt);
    EXPECT_EQ(retry_after_value_ms("soon", now), std::nullopt);
}

TEST(ShapeTransportTest, StatusesMapToKindsAndBodyMessages) {
    struct Case {
        long status;
        Json body;
        TransportKind kind;
        std::string message;
    };
    // A body message replaces the default text only if it is a string that is not blank. For 403
    // the number under "message" leads to "Forbidden" although "error" holds text; for 404 the
    // blank text is passed over. A usable text is kept as it came, so " busy " retains its spaces.
    const std::vector<Case> cases = {
        {400, nullptr, TransportKind::Terminal, "Invalid request"},
        {401, Json{{"message", "expired"}}, TransportKind::Unauthorized, "expired"},
        {403, Json{{"message", 5}, {"error", "no"}}, TransportKind::Terminal, "Forbidden"},
        {404, Json{{"error", "  "}}, TransportKind::Terminal, "Not found"},
        {408, nullptr, TransportKind::Retryable, "Request timeout"},
        {409, nullptr, TransportKind::Terminal, "Conflict"},
        {429, nullptr, TransportKind::Retryable, "Rate limited"},
        {503, Json{{"detail", " busy "}}, TransportKind::Retryable, " busy "},
        {302, nullptr, TransportKind::Terminal, "HTTP error"},
    };
    for (const auto& c : cases) {
        auto error = sync_http_error_kind(c.status, c.body, 7000);
        EXPECT_EQ(error.kind, c.kind) << c.status;
        EXPECT_EQ(error.message, c.message) << c.status;
        // The same 7000 ms goes in with each status, but only a retryable error may carry it.
        EXPECT_EQ(error.retry_after_ms.has_value(), c.kind == TransportKind::Retryable) << c.status;
    }
}

TEST(ShapeTransportTest, BackendConfigAcceptsOnlyHttpsAndAToken) {
    auto client = MUST(build_sync_http_client(std::chrono::seconds(35)));
    struct Case {
        std::string url;
        std::optional<std::string> token;
        std::string error; // empty: accepted
    };
    // Blanks around the URL and slashes at its end are dropped before it is judged. "///" is then
    // empty and counts as not configured, while " / / " still has something left and is invalid.
    // The scheme is matched without regard to case.
    const std::vector<Case> cases = {
        {" https://api.example/v1// ", "tok ", ""},
        {"http://127.0.0.1", "tok", "backend URL must use HTTPS, except local loopback URLs in debug builds"},
        {"HTTPS://api.example", "tok", ""},
        {" / / ", "tok", "backend URL is invalid"},
        {"///", "tok", "backend URL is not configured"},
        {"https://api.example", "   ", "sync auth token is not configured"},
        {"https://api.example", std::nullopt, "sync auth token is not configured"},
        {"https://exa mple", "tok", "backend URL is invalid"},
    };
    for (const auto& c : cases) {
        auto transport = sync_backend_config(client, c.url, c.token);
        if (c.error.empty()) {
            ASSERT_TRUE(transport) << c.url << ": " << transport.error().render();
            // The token is kept exactly as given: "tok " retains its blank, though a token of
            // nothing but blanks counts as missing.
            EXPECT_EQ(transport->access_token, *c.token);
            // Request paths are joined on with a slash, so one left at the end of the base would
            // be doubled.
            EXPECT_EQ(transport->base_url.back() == '/', false);
        } else {
            ASSERT_FALSE(transport) << c.url;
            EXPECT_EQ(transport.error().render(), c.error) << c.url;
        }
    }
    EXPECT_EQ(sync_backend_config(client, " https://api.example/v1// ", "t")->base_url, "https://api.example/v1");
}

TEST(ShapeTransportTest, BodiesDecodeByMarkAndCharset) {
    // The UTF-8 byte order mark is removed; a JSON parser should see only the text after it.
    EXPECT_EQ(decode_body_text("\xEF\xBB\xBF[1]", std::nullopt), "[1]");
    // The length is given because the UTF-16 text contains zero bytes, at the first of which a
    // plain C string would end. The mark FF FE makes it little-endian, two bytes for each
    // character.
    EXPECT_EQ(decode_body_text(std::string("\xFF\xFE[\0]\0", 6), std::nullopt), "[]");
    // Without a mark the charset of the content type decides: E9 in ISO-8859-1 becomes the two
    // UTF-8 bytes C3 A9.
    EXPECT_EQ(decode_body_text("caf\xE9", std::string("text/plain; charset=ISO-8859-1")), "caf\xC3\xA9");
    // With neither mark nor charset the body is read as UTF-8, and the invalid byte becomes U+FFFD
    // instead of failing the body.
    EXPECT_EQ(decode_body_text("a\xFFz", std::nullopt), "a\xEF\xBF\xBDz");
    EXPECT_EQ(redact_secret("Bearer abc and abc", "abc"), "Bearer [redacted] and [redacted]");
}

// One shape request against a local HTTPS peer with its own CA.
class ShapeFetchTest : public ::testing::Test {
protected:
    // SSL_CERT_FILE is OpenSSL's variable for trusted certificates. It names the peer's CA before
    // the client is built, so that the client can verify the peer. The slash after "/api" is there
    // to be trimmed, as the request target in the first test shows.
    void SetUp() override {
        peer_ = testing::HttpServer::https();
        env::set("SSL_CERT_FILE", peer_->ca_file());
        auto client = MUST(build_sync_http_client(std::chrono::seconds(35)));
        transport_ = MUST(sync_backend_config(client, peer_->base_url() + "/api/", "secret-token"));
    }
    // The environment belongs to the whole process, so the setting must not reach later tests.
    void TearDown() override { env::unset("SSL_CERT_FILE"); }

    // Sends the first request of a stream and has the peer answer it with the given reply. The
    // handler owns a copy of the reply. The peer lives as long as the test, so its count of
    // requests grows with each call.
    ShapeFetchResult fetch(testing::HttpServer::Reply reply) {
        peer_->set_handler([reply](const testing::HttpServer::Received&) { return reply; });
        return shape_stream_fetch(transport_, {"context", "/sync/shapes/context", std::nullopt, "-1", std::nullopt, false});
    }

    std::unique_ptr<testing::HttpServer> peer_;
    SyncHttpTransport transport_;
};

TEST_F(ShapeFetchTest, ReadsHeadersAndMessagesWithTheBearer) {
    // The body is a lone object, not an array, and still gives one message. "TRUE" shows that the
    // up-to-date header is read without regard to case.
    auto result = fetch({200,
                         {{"content-type", "application/json; charset=utf-8"},
                          {"electric-handle", "h1"},
                          {"electric-offset", "0_0"},
                          {"electric-schema", "{}"},
                          {"electric-up-to-date", "TRUE"}},
                         R"({"headers":{"operation":"insert"},"value":{"id":"a"}})"});
    ASSERT_TRUE(std::holds_alternative<ShapeStreamResponse>(result.outcome));
    const auto& response = std::get<ShapeStreamResponse>(result.outcome);
    EXPECT_EQ(response.headers.handle, "h1");
    EXPECT_EQ(response.headers.offset, "0_0");
    EXPECT_TRUE(response.headers.up_to_date);
    ASSERT_EQ(response.messages.size(), 1u);
    EXPECT_EQ((*response.messages[0].value)["id"], "a");
    const auto received = peer_->received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].target, "/api/sync/shapes/context?offset=-1");
    EXPECT_EQ(received[0].headers.at("authorization"), "Bearer secret-token");
}

TEST_F(ShapeFetchTest, FailuresAreSortedIntoKinds) {
    struct Case {
        testing::HttpServer::Reply reply;
        TransportKind kind;
        std::string message_start;
        std::optional<std::uint64_t> retry;
    };
    // A 409 means MustRefetch here, whereas the bare status mapping calls it Terminal: the fetch
    // knows that the shape's offset has expired. The 401 repeats the bearer token set in SetUp,
    // which must not reach the error message.
    const std::vector<Case> cases = {
        {{409, {}, ""}, TransportKind::MustRefetch, "Shape offset is no longer valid", std::nullopt},
        {{409, {{"content-type", "application/json"}}, R"({"message":"rotated"})"}, TransportKind::MustRefetch, "rotated", std::nullopt},
        {{503, {{"retry-after", "2"}}, ""}, TransportKind::Retryable, "Server error", 2000},
        {{401, {{"content-type", "application/json"}}, R"({"message":"bad token secret-token"})"}, TransportKind::Unauthorized,
         "bad token [redacted]", std::nullopt},
        {{200, {{"content-type", "text/plain"}}, "hello"}, TransportKind::Terminal, "Invalid shape response: ", std::nullopt},
        {{301, {{"location", "https://elsewhere.example/"}}, ""}, TransportKind::Terminal, "HTTP error", std::nullopt},
    };
    for (const auto& c : cases) {
        auto result = fetch(c.reply);
        ASSERT_TRUE(std::holds_alternative<SyncTransportError>(result.outcome)) << c.message_start;
        const auto& error = std::get<SyncTransportError>(result.outcome);
        EXPECT_EQ(error.kind, c.kind) << c.message_start;
        EXPECT_TRUE(error.message.starts_with(c.message_start)) << error.message;
        EXPECT_EQ(error.retry_after_ms, c.retry) << c.message_start;
    }
    // One request for each case also shows that a retryable failure is handed to the caller and
    // not retried inside the fetch.
    EXPECT_EQ(peer_->request_count(), cases.size()); // no redirect was followed
}

// Each element as the message reader reads it: keys in byte order at every depth, numbers of each
// kind kept, null key or value as none, unknown keys left out; a malformed element fails the body
// with the reader's text.
std::string message_text(const ElectricShapeMessage& m) {
    // Comparing dumps is stricter than comparing Json values, for which 1 and 1.0 are equal; as
    // text they differ.
    return m.headers.dump() + " | " + (m.key ? m.key->dump() : "none") + " | " + (m.value ? m.value->dump() : "none");
}

TEST(ShapeTransportTest, MessagesReadInPlaceAsTheReaderReadsThem) {
    // Both readers must accept all of these. Among them are the largest unsigned 64-bit integer, a
    // negative one, a float written with an exponent, escaped text, an empty object and an array
    // standing in place of the object.
    const char* const elements[] = {
        R"({"value":{"id":"a","context_id":"c","position_x":1.5,"big":18446744073709551615,"neg":-3,"e":1e16,)"
        R"("flag":true,"none":null,"nested":{"z":1,"a":[{"y":2,"b":3},4]},"text":"\u00e9 \"q\""},)"
        R"("headers":{"operation":"insert","lsn":7,"control":{"b":1,"a":2}},"key":"\"public\".\"t\"/\"a\"","extra":1})",
        R"({"headers":{"operation":"delete"},"key":"k","value":null})",
        R"({"headers":{"control":"up-to-date"}})",
        R"({"key":null,"value":{"b":2,"a":1}})",
        R"({})",
        R"([{"operation":"insert"},"k",{"b":1,"a":0}])",
        R"({"headers":{},"value":[{"b":1,"a":0},[]]})",
    };
    std::vector<Json> parsed;
    for (const char* text : elements) parsed.push_back(Json::parse(text));
    // The plain reader goes first, so nothing the in-place one does to the shared vector can
    // affect the expected messages.
    const auto expected = MUST(read_electric_shape_messages(parsed));
    const auto read = MUST(read_shape_messages_in_place(parsed));
    ASSERT_EQ(read.size(), expected.size());
    for (std::size_t i = 0; i < read.size(); ++i) EXPECT_EQ(message_text(read[i]), message_text(expected[i])) << elements[i];
    // The loop would pass if both readers were wrong in the same way. This pins the order itself:
    // operation, lsn, control went in, and they come out sorted, down to the keys within control.
    EXPECT_TRUE(message_text(read[0]).starts_with(R"({"control":{"a":2,"b":1},"lsn":7,"operation":"insert"} | )"))
        << message_text(read[0]);

    // The malformed element comes after a good one, so the test also shows that a body is refused
    // as a whole and not cut short at the fault.
    for (const char* bad : {R"({"headers":null,"value":{}})", R"({"headers":[1],"value":{}})", R"("text")", R"(3)"}) {
        std::vector<Json> body{Json::parse(R"({"value":{"id":"a"}})"), Json::parse(bad)};
        const auto old_read = read_electric_shape_messages(body);
        const auto in_place = read_shape_messages_in_place(body);
        ASSERT_FALSE(in_place) << bad;
        ASSERT_FALSE(old_read) << bad;
        EXPECT_EQ(in_place.error().render(), old_read.error().render()) << bad;
    }
}

// A fetched body's messages are the reader's form of its elements.
TEST_F(ShapeFetchTest, FetchedMessagesAreTheReadersForm) {
    const std::string body = R"([{"headers":{"operation":"insert","relation":["public","t"]},"key":"k1",)"
                             R"("value":{"updated_at":"2026-01-01T00:00:00Z","id":"a","scale":1.0,"n":5}},)"
                             R"({"headers":{"operation":"delete"},"key":"k2","value":{"id":"b"}},)"
                             R"({"headers":{"control":"up-to-date"}}])";
    auto result = fetch({200, {{"content-type", "application/json"}, {"electric-handle", "h"}, {"electric-offset", "1"}}, body});
    ASSERT_TRUE(std::holds_alternative<ShapeStreamResponse>(result.outcome));
    const auto& messages = std::get<ShapeStreamResponse>(result.outcome).messages;
    const auto expected = MUST(read_electric_shape_messages(Json::parse(body).get<std::vector<Json>>()));
    ASSERT_EQ(messages.size(), expected.size());
    for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(message_text(messages[i]), message_text(expected[i]));
    // A fixed text beside the comparison: the keys are sorted, 1.0 stays a float and 5 an integer.
    EXPECT_EQ(messages[0].value->dump(), R"({"id":"a","n":5,"scale":1.0,"updated_at":"2026-01-01T00:00:00Z"})");
}

TEST_F(ShapeFetchTest, EmptyBodyIsAResponseWithoutMessages) {
    // Empty text is not valid JSON, so an empty body must be handled before parsing or it would
    // end as an invalid response.
    auto result = fetch({200, {{"electric-handle", "h"}, {"electric-offset", "1"}}, ""});
    ASSERT_TRUE(std::holds_alternative<ShapeStreamResponse>(result.outcome));
    EXPECT_TRUE(std::get<ShapeStreamResponse>(result.outcome).messages.empty());
}

TEST(ShapeFetchUnreachableTest, ClosedPortIsRetryableWithoutDelay) {
    auto client = MUST(build_sync_http_client(std::chrono::seconds(35)));
    // Nothing is expected to listen on port 1, so the connection fails before any HTTP reply. With
    // no Retry-After to read, the error carries no delay.
    auto transport = MUST(sync_backend_config(client, "https://127.0.0.1:1", "t"));
    auto result = shape_stream_fetch(transport, {"context", "/sync/shapes/context", std::nullopt, "-1", std::nullopt, false});
    ASSERT_TRUE(std::holds_alternative<SyncTransportError>(result.outcome));
    EXPECT_EQ(std::get<SyncTransportError>(result.outcome).kind, TransportKind::Retryable);
    EXPECT_FALSE(std::get<SyncTransportError>(result.outcome).retry_after_ms);
}

} // namespace
} // namespace merivane::db
