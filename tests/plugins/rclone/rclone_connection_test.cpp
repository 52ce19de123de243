/*
 * Checks the rclone connection from the backend's JSON answer to the text rclone is given: parsing
 * and validating the answer, building the remote config and its connection string, fetching the
 * answer over HTTPS, and waiting for the configuration lock. The table-driven parse cases start
 * from one accepted answer and change at most one field, so a refusal points at that field. The
 * fetch tests share a fixture with a local server whose handler decides the answer, and they read
 * the result as a variant of outcomes. A cancel channel carries the shutdown signal in both the
 * fetch and the lock tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "plugins/rclone/connection/rclone_connection.hpp"
#include "testing/http_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/poll.hpp"

namespace merivane::rclone {
namespace {

using Json = nlohmann::json;

struct ConnectionCase {
    const char* name;
    Json answer;
    const char* error;  // nullptr: accepted
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so a failing case
// is reported by its name.
void PrintTo(const ConnectionCase& c, std::ostream* os) { *os << c.name; }

// Builds an answer the parser accepts, then applies the changes key by key. A null in the changes
// removes the key instead of storing null, so {"libraryName", nullptr} yields an answer with no
// libraryName at all. With {} the loop has nothing to visit and the answer stays as it is.
Json connection_answer(Json changes) {
    Json answer = {{"type", "seafile"},
                   {"user", "u@example.com"},
                   {"libraryId", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                   {"libraryName", "My Library"},
                   {"url", "https://files.example.com/"}};
    for (auto& [k, v] : changes.items()) {
        if (v.is_null()) answer.erase(k);
        else answer[k] = v;
    }
    return answer;
}

class ConnectionParse : public ::testing::TestWithParam<ConnectionCase> {};

TEST_P(ConnectionParse, AcceptsOrNamesTheFirstFailingCheck) {
    const auto& c = GetParam();
    // The parser takes text, so the case is serialised first and its decoding step is tested along
    // with its checks.
    auto parsed = parse_rclone_connection(c.answer.dump());
    if (!c.error) {
        // GoogleTest evaluates the streamed part only when the check fails, so error() is not
        // called on an accepted connection.
        EXPECT_TRUE(parsed.has_value()) << parsed.error().render();
        return;
    }
    ASSERT_FALSE(parsed.has_value());
    // message() is compared whole, so a new wording in the parser needs the same change in the
    // table below.
    EXPECT_EQ(parsed.error().message(), c.error) << parsed.error().render();
}

std::vector<ConnectionParse::ParamType> connection_parse_cases() {
    // Blanks around type are trimmed, but a blank before the library ID is refused, while its
    // braced, URN and undashed spellings pass. For URLs the final slash decides: "/files/" is a
    // service base, "/files" is not, and a bare host is accepted without any path. A user made
    // only of blanks, U+3000 among them, counts as invalid, as does one with a tab or the control
    // character U+0085 inside it.
    return {ConnectionCase{"plain", connection_answer({}), nullptr},
            ConnectionCase{"type_with_blanks", connection_answer({{"type", " seafile\t"}}), nullptr},
            ConnectionCase{"extra_key", connection_answer({{"note", 1}}), nullptr},
            ConnectionCase{"host_without_path", connection_answer({{"url", "https://files.example.com"}}), nullptr},
            ConnectionCase{"service_path", connection_answer({{"url", "https://files.example.com/files/"}}), nullptr},
            ConnectionCase{"missing_library_name", connection_answer({{"libraryName", nullptr}}),
                           "failed to decode rclone connection config"},
            ConnectionCase{"number_for_user", connection_answer({{"user", 5}}), "failed to decode rclone connection config"},
            ConnectionCase{"other_type", connection_answer({{"type", "s3"}}), "unsupported rclone backend type"},
            ConnectionCase{"blank_user", connection_answer({{"user", "  \u3000 "}}), "rclone connection user is invalid"},
            ConnectionCase{"tab_in_user", connection_answer({{"user", "a\tb"}}), "rclone connection user is invalid"},
            ConnectionCase{"c1_control_in_user", connection_answer({{"user", "a\u0085b"}}), "rclone connection user is invalid"},
            ConnectionCase{"library_id_with_blanks", connection_answer({{"libraryId", " 0f8fad5b-d9cb-469f-a165-70867728950e"}}),
                           "rclone connection library ID is invalid"},
            ConnectionCase{"library_id_braced", connection_answer({{"libraryId", "{0F8FAD5B-D9CB-469F-A165-70867728950E}"}}),
                           nullptr},
            ConnectionCase{"library_id_urn", connection_answer({{"libraryId", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"}}),
                           nullptr},
            ConnectionCase{"library_id_simple", connection_answer({{"libraryId", "0f8fad5bd9cb469fa16570867728950e"}}), nullptr},
            ConnectionCase{"newline_in_library_name", connection_answer({{"libraryName", "a\nb"}}),
                           "rclone connection library name is invalid"},
            ConnectionCase{"file_path", connection_answer({{"url", "https://files.example.com/files"}}),
                           "rclone connection URL is not a service base URL"},
            ConnectionCase{"http_url", connection_answer({{"url", "http://files.example.com/"}}),
                           "rclone connection URL must use HTTPS"},
            ConnectionCase{"not_a_url", connection_answer({{"url", "files.example.com"}}), "rclone connection URL is invalid"},
            ConnectionCase{"query", connection_answer({{"url", "https://files.example.com/?a=1"}}),
                           "rclone connection URL is not a valid service URL"},
            ConnectionCase{"fragment", connection_answer({{"url", "https://files.example.com/#x"}}),
                           "rclone connection URL is not a valid service URL"},
            ConnectionCase{"credentials", connection_answer({{"url", "https://me:pw@files.example.com/"}}),
                           "rclone connection URL is not a valid service URL"},
            ConnectionCase{"no_slash_after_scheme", connection_answer({{"url", "https:files.example.com/"}}),
                           "rclone connection URL is not a valid service URL"}};
}
// The case name becomes part of the test name, so it must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectionParse, ::testing::ValuesIn(connection_parse_cases()),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST may reuse this suite name because the parameterised cases are registered under
// "Cases/ConnectionParse", so the two do not count as one suite with different fixtures.
TEST(ConnectionParse, DuplicateKeysAndTrailingValuesAreRefused) {
    EXPECT_FALSE(parse_rclone_connection(connection_answer({}).dump() + "{}").has_value());
    // Whitespace after the object is no second value, so it must pass where "{}" is refused.
    EXPECT_TRUE(parse_rclone_connection(connection_answer({}).dump() + " \n").has_value());
    auto text = connection_answer({}).dump();
    // A Json object cannot hold one key twice, so the duplicate is spliced into the text, right
    // after the opening brace. Both entries say "seafile": the repetition itself is refused, not a
    // conflict between values.
    text.insert(1, R"("type":"seafile",)");
    EXPECT_FALSE(parse_rclone_connection(text).has_value());
}

TEST(ConnectionParse, KeepsTrimmedValuesAndTheNormalisedUrl) {
    // One answer covers several steps at once: the no-break space before the library name is
    // trimmed like an ordinary blank, the scheme and host are lowered, and port 443 is dropped as
    // the HTTPS default. The path keeps its case, hence "/Seaf/".
    auto connection = MUST(parse_rclone_connection(
        connection_answer({{"user", " u@example.com "}, {"libraryName", "\u00a0Team Lib "}, {"url", "  HTTPS://Files.Example.COM:443/Seaf/ "}})
            .dump()));
    EXPECT_EQ(connection.type, "seafile");
    EXPECT_EQ(connection.user, "u@example.com");
    EXPECT_EQ(connection.library_name, "Team Lib");
    EXPECT_EQ(connection.url, "https://files.example.com/Seaf/");
    EXPECT_EQ(connection.library_id.to_string(), "0f8fad5b-d9cb-469f-a165-70867728950e");
    // A port other than the default stays, and the missing path becomes "/".
    EXPECT_EQ(MUST(parse_rclone_connection(connection_answer({{"url", "https://h:8443"}}).dump())).url, "https://h:8443/");
}

// The second argument opens each message, which lets other callers share the URL checks under
// their own label.
TEST(ServiceUrl, LabelsEachFailure) {
    EXPECT_EQ(parse_service_url("http://api.example.com", "backend API").error().message(), "backend API URL must use HTTPS");
    EXPECT_EQ(parse_service_url("::", "backend API").error().message(), "backend API URL is invalid");
    // A query without a value is still a query, so "?q" is enough for a refusal.
    EXPECT_EQ(parse_service_url("https://api.example.com/?q", "backend API").error().message(),
              "backend API URL is not a valid service URL");
}

TEST(RemoteConfig, HoldsTheSixStrings) {
    // The fields are filled by position: type, URL, user, library ID, library name. The first
    // three are all text, so swapping two of them would still compile.
    const RcloneConnection connection{"seafile", "https://h/", "u", MUST(wire::Uuid::parse("0f8fad5bd9cb469fa16570867728950e")), "Lib"};
    // The Json object keeps its keys sorted, so the dump can be compared as one string whatever
    // the insertion order. The library ID is not part of the config; only the library's name is.
    EXPECT_EQ(rclone_remote_config(connection, "t", "merivane/v1/contexts/c").dump(),
              R"({"_root":"merivane/v1/contexts/c","auth_token":"t","library":"Lib","type":"seafile","url":"https://h/","user":"u"})");
}

TEST(RemoteText, QuotesOptionsInKeyOrderAndDoublesApostrophes) {
    const RcloneConnection connection{"seafile", "https://h/", "u", MUST(wire::Uuid::parse("0f8fad5bd9cb469fa16570867728950e")), "O'Lib"};
    const std::string ctx = "5f0c3b8e-9a43-4f3c-8d0e-2b1b8b2f9a10";
    const std::string uuid = "0d5c9a1e-7b7c-4d5e-9f3a-1c2b3a4d5e6f";
    // The type becomes the leading ":seafile", _root becomes the path after the last colon, and
    // the remaining keys become quoted options. The quotes matter because a URL holds colons,
    // which would otherwise end the option list. An apostrophe inside a value is doubled: O'Lib
    // turns into 'O''Lib'.
    auto text = MUST(rclone_remote_text(rclone_remote_config(connection, "t", "merivane/v1/sync-backups/" + ctx)));
    // The root comes last in the text, so a caller can go deeper by appending "/" and a name.
    EXPECT_EQ(text + "/" + uuid, ":seafile,auth_token='t',library='O''Lib',url='https://h/',user='u':merivane/v1/sync-backups/" +
                                     ctx + "/" + uuid);
}

TEST(RemoteText, NamesTheFirstFailingCheck) {
    // Each input is wrong in one respect only: not an object, a numeric root, a numeric type, or
    // an option that is not a string. The boolean option is refused rather than converted to text.
    EXPECT_EQ(rclone_remote_text(Json::array()).error().message(), "invalid rclone backup config");
    EXPECT_EQ(rclone_remote_text(Json{{"type", "seafile"}, {"_root", 3}}).error().message(), "invalid rclone backup root");
    EXPECT_EQ(rclone_remote_text(Json{{"type", 1}, {"_root", "r"}}).error().message(), "invalid rclone backup backend");
    EXPECT_EQ(rclone_remote_text(Json{{"type", "x"}, {"_root", "r"}, {"a", true}}).error().message(),
              "invalid rclone backup option");
}

// The backend as a local HTTPS server; the fetch's API base URL points at it.
class ConnectionFetch : public ::testing::Test {
protected:
    // The server must exist before SSL_CERT_FILE is set, since the path comes from it. OpenSSL
    // takes its default CA file from that variable, which is how the local certificate can be
    // verified.
    void SetUp() override {
        server = testing::HttpServer::https();
        ::setenv("SSL_CERT_FILE", server->ca_file().c_str(), 1);
        // A callback rather than a fixed string, so a test can replace it before fetching. The
        // "/prefix/" path is there to show that the request does not inherit it.
        settings.api_base_url = [this]() -> Result<std::string> { return server->base_url() + "/prefix/"; };
    }
    // Runs one fetch that is not cancelled. The sender moves into the fixture so that it stays
    // alive during the call; the next call replaces it, by which time the earlier fetch has
    // returned.
    ConnectionFetchOutcome fetch(const std::string& token = kToken) {
        auto [sender, slot] = cancel_channel();
        sender_keep = std::move(sender);
        return fetch_rclone_connection_config(requests, slot, token, settings);
    }
    void answer_with(int status, std::string body = "{}") {
        // Status and body are captured by value because the handler runs after answer_with has
        // returned. The 302 carries a Location so that a client following redirects would show up
        // as an extra request.
        server->set_handler([status, body](const testing::HttpServer::Received&) {
            testing::HttpServer::Reply reply;
            reply.status = status;
            reply.body = body;
            if (status == 302) reply.headers = {{"Location", "/elsewhere"}};
            return reply;
        });
    }
    // Runs before the fixture's members are destroyed, also after a failed ASSERT. Without it a
    // handler still holding an answer would keep going up to its own 10-second limit and delay the
    // joins.
    void TearDown() override { release = true; }
    // Distinctive enough that finding it in the log can only mean the token was written there.
    static constexpr const char* kToken = "marker-token-7f3a9c";
    // Lets a held answer go; outlives the server, whose thread may still be holding one.
    std::atomic<bool> release{false};
    std::unique_ptr<testing::HttpServer> server;
    ConnectionFetchSettings settings;
    std::optional<CancelSender> sender_keep;
    // Joined before the server goes: an interrupted request ends once its held answer is let go.
    TaskThreads requests;
};

TEST_F(ConnectionFetch, FetchesWithTheBearerTokenAtTheAbsolutePath) {
    testing::LogCapture logs;
    answer_with(200, connection_answer({}).dump());
    auto outcome = fetch();
    ASSERT_TRUE(std::holds_alternative<connection_outcome::Fetched>(outcome));
    EXPECT_EQ(std::get<connection_outcome::Fetched>(outcome).connection.library_name, "My Library");
    // This local hides the fixture's task threads of the same name; fetch() has already used them
    // by now.
    const auto requests = server->received();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The base URL ends in "/prefix/", yet the target starts at the root of the host.
    EXPECT_EQ(requests[0].target, "/api/storage/rclone-config");
    EXPECT_EQ(requests[0].headers.at("authorization"), std::string("Bearer ") + kToken);
    EXPECT_FALSE(logs.contains(kToken));
}

TEST_F(ConnectionFetch, ClassifiesStatuses) {
    struct StatusCase {
        int status;
        bool retryable;
    };
    for (auto c : {StatusCase{401, false}, StatusCase{404, false}, StatusCase{302, false}, StatusCase{429, true},
                   StatusCase{503, true}, StatusCase{408, true}}) {
        SCOPED_TRACE(c.status);
        // A fresh capture for each status, so a line logged for an earlier one cannot satisfy the
        // check.
        testing::LogCapture logs;
        answer_with(c.status);
        auto outcome = fetch();
        if (c.retryable) {
            ASSERT_TRUE(std::holds_alternative<connection_outcome::Retryable>(outcome));
            EXPECT_TRUE(std::get<connection_outcome::Retryable>(outcome).error.message().starts_with(
                "rclone connection config returned retryable HTTP " + std::to_string(c.status) + " "));
        } else {
            ASSERT_TRUE(std::holds_alternative<connection_outcome::NotAvailable>(outcome));
            EXPECT_TRUE(logs.contains("[rclone] connection config rejected with HTTP " + std::to_string(c.status) + " "));
        }
    }
    // Six statuses give six requests, so the fetch does not retry a retryable status by itself; it
    // only reports it.
    EXPECT_EQ(server->request_count(), 6u);  // the 302 was not followed
}

TEST_F(ConnectionFetch, InvalidAnswerAndHttpBaseAreNotAvailableWithTheirLines) {
    {
        testing::LogCapture logs;
        answer_with(200, connection_answer({{"type", "s3"}}).dump());
        EXPECT_TRUE(std::holds_alternative<connection_outcome::NotAvailable>(fetch()));
        // The parser's own message follows the prefix, so the log tells which check refused a 200
        // answer.
        EXPECT_TRUE(logs.contains("error [rclone] invalid connection config: unsupported rclone backend type"));
    }
    {
        testing::LogCapture logs;
        settings.api_base_url = []() -> Result<std::string> { return std::string("http://api.example.com"); };
        EXPECT_TRUE(std::holds_alternative<connection_outcome::NotAvailable>(fetch()));
        EXPECT_TRUE(logs.contains("error [rclone] connection config is disabled: backend API URL must use HTTPS"));
    }
}

TEST_F(ConnectionFetch, StalledBodyAtTheTimeLimitIsRetryable) {
    // Short so that the test ends quickly, and far below the 10 seconds the handler may hold the
    // body.
    settings.timeout = std::chrono::milliseconds(300);
    server->set_handler([this](const testing::HttpServer::Received&) {
        testing::HttpServer::Reply reply;
        // Announces 100 bytes but sends only the 8 of {"type": before holding, so the client still
        // waits for 92 when its 300 ms run out. Holding the stream open makes the time limit end
        // the request, not an early close.
        reply.declared_length = 100;
        reply.stream = [this](const std::function<bool(std::string_view)>& write) {
            write("{\"type\":");
            testing::poll_until([&] { return release.load(); }, std::chrono::seconds(10));
        };
        return reply;
    });
    auto outcome = fetch();
    ASSERT_TRUE(std::holds_alternative<connection_outcome::Retryable>(outcome));
    EXPECT_TRUE(std::get<connection_outcome::Retryable>(outcome).error.render().starts_with(
        "failed to request rclone connection config: "));
}

TEST_F(ConnectionFetch, ShutdownWhileWaitingInterruptsAtOnce) {
    server->set_handler([this](const testing::HttpServer::Received&) {
        testing::poll_until([&] { return release.load(); }, std::chrono::seconds(10));
        return testing::HttpServer::Reply{};
    });
    auto [sender, slot] = cancel_channel();
    std::optional<ConnectionFetchOutcome> outcome;
    // The fetch blocks, so it runs on its own thread. That thread writes the outcome, which is
    // read only after join().
    std::thread fetcher([&, s = std::move(slot)]() mutable { outcome = fetch_rclone_connection_config(requests, s, kToken, settings); });
    // Signals only once the server has the request, so that a request in flight is interrupted and
    // not one still to be sent.
    ASSERT_TRUE(testing::poll_until([&] { return server->request_count() == 1; }));
    const auto sent = std::chrono::steady_clock::now();
    sender.send();
    fetcher.join();
    // The handler could hold its reply for 10 seconds, so returning within 2 shows that the fetch
    // did not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2));
    EXPECT_TRUE(std::holds_alternative<connection_outcome::Interrupted>(*outcome));
}

TEST(ConfigurationLock, ShutdownWinsOverAHeldLockAndLeavesItFree) {
    auto lock = framework::AsyncMutex::create();
    auto held = lock->try_lock();
    ASSERT_TRUE(held.held());
    auto [sender, slot] = cancel_channel();
    // The outer optional tells whether the waiter has stored a result, the inner one whether it
    // was given the lock.
    std::optional<std::optional<framework::AsyncMutex::Guard>> got;
    std::thread waiter([&, s = std::move(slot)]() mutable { got = await_configuration_lock(s, *lock); });
    // The signal may arrive before or after the waiter starts to wait; both orders must end
    // without a guard.
    sender.send();
    waiter.join();
    EXPECT_FALSE(got->has_value());
    held.release();
    // Shows that the abandoned wait left no claim on the lock. The guard is a temporary that goes
    // at the end of this statement, so the lock is free for the next wait.
    EXPECT_TRUE(lock->try_lock().held());

    // A new channel, because the first one has already carried its signal.
    auto [sender2, slot2] = cancel_channel();
    auto granted = await_configuration_lock(slot2, *lock);
    EXPECT_TRUE(granted.has_value() && granted->held());
}

} // namespace
} // namespace merivane::rclone
