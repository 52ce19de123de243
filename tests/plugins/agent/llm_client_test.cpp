// The language-model client against a scripted local service: streamed and whole replies, the
// tool loop and its turn limit, provider errors without the key, and a stalled stream.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <tuple>

#include <time.h>

#include <gtest/gtest.h>

#include "plugins/agent/llm/llm_client.hpp"
#include "plugins/agent/llm/sse_reader.hpp"
#include "plugins/agent/llm/stream_event.hpp"
#include "testing/http_server.hpp"

namespace merivane::agent::llm {
namespace {

using merivane::testing::HttpServer;

// Recognisable text that the tests look for in both directions: it must be in the Authorization
// header and must be absent from error texts.
constexpr const char* kKey = "sk-test-secret-0123456789";

// The empty line ends the event. dump() escapes line breaks inside strings, so any value fits on
// the single data line.
std::string sse_event(const Json& value) { return "data: " + value.dump() + "\n\n"; }
// The extra pair of braces makes "choices" an array with one object in it; with one pair fewer it
// would become the object itself.
Json content_delta(const std::string& text) { return {{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}; }
// Always uses index 0. The arguments are text and may be just the beginning of a JSON value, to be
// continued by a later delta with the same index.
Json tool_delta(const std::string& id, const std::string& name, const std::string& args) {
    Json call = {{"index", 0}, {"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", args}}}};
    // Json::array states the list outright, because braces around a single Json value can be taken
    // as a copy of that value.
    return {{"choices", {{{"index", 0}, {"delta", {{"tool_calls", Json::array({call})}}}}}}};
}
HttpServer::Reply sse_reply(std::string body) {
    HttpServer::Reply reply;
    reply.headers = {{"Content-Type", "text/event-stream"}};
    reply.body = std::move(body);
    return reply;
}

// The suffix lets a test give the base address with or without a trailing slash.
LlmClient client_for(const HttpServer& server, const std::string& suffix = "/v1") {
    auto client = LlmClient::build(server.base_url() + suffix, SecretText(kKey));
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
}

TEST(SseReaderTest, EventsSurviveChunksCutAnywhere) {
    const std::string stream = ": comment\r\ndata: {\"a\":1}\r\n\r\nevent: x\ndata: line1\ndata: line2\n\ndata: [DONE]\n\n";
    // Each position is tried as the border between two feeds, including between \r and \n, inside
    // the word "data" and between the two line breaks that end an event.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        std::vector<std::string> seen;
        SseReader reader([&](std::string_view data) {
            // Copies the text, so the comparison does not depend on how long the reader keeps the
            // viewed bytes. Returning true asks for more events.
            seen.emplace_back(data);
            return true;
        });
        reader.feed(stream.substr(0, cut));
        reader.feed(stream.substr(cut));
        reader.finish();
        // The comment and the "event" field give no output, and two data lines of one event are
        // joined with a line break. "[DONE]" comes through as ordinary data; giving it a meaning
        // is not the reader's job.
        ASSERT_EQ(seen, (std::vector<std::string>{"{\"a\":1}", "line1\nline2", "[DONE]"})) << "cut at " << cut;
    }
}

// One streamed event as the model's reply reads it: the first choice's delta, read as the JSON
// library reads the text (a repeated key keeps its last value, escapes decoded, a leading byte
// order mark allowed, invalid text read as nothing), its tool calls merged by index, a provider
// error or a tool call past the bound failing the reply.
struct StreamEventCase {
    std::string label;
    std::string data;
    std::string content;
    std::vector<ToolCall> calls;
    // Unset where the event is read or ignored without failing the reply.
    std::optional<std::string> error;
};
void PrintTo(const StreamEventCase& c, std::ostream* os) { *os << c.label; }

class StreamEventTest : public ::testing::TestWithParam<StreamEventCase> {};

TEST_P(StreamEventTest, ReadsAsTheLibraryReadsTheEvent) {
    const auto& c = GetParam();
    // Starts with some text already present, so an event that replaced the content instead of
    // adding to it would be noticed: "hi" must give "<hi".
    Completion out{.content = "<", .tool_calls = {}};
    EXPECT_EQ(read_stream_event(c.data, out), c.error);
    EXPECT_EQ(out.content, "<" + c.content);
    // Stops the test on a wrong count, since the loop below indexes both lists.
    ASSERT_EQ(out.tool_calls.size(), c.calls.size());
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
        EXPECT_EQ(out.tool_calls[i].id, c.calls[i].id) << i;
        EXPECT_EQ(out.tool_calls[i].name, c.calls[i].name) << i;
        EXPECT_EQ(out.tool_calls[i].arguments, c.calls[i].arguments) << i;
    }
}

// Takes the calls as raw text so that a case can fix how a number is spelled, such as 1.0 or
// 18446744073709551615.
std::string calls_event(const std::string& calls) { return R"({"choices":[{"index":0,"delta":{"tool_calls":)" + calls + "}}]}"; }

std::vector<StreamEventTest::ParamType> stream_event_test_events() {
    // In "calls_by_index" index 1 comes first, index 0 then fills the place before it, and the
    // last delta adds "{}" to the arguments of call 1, so the result is a, then b. In the next
    // case only whole non-negative numbers count as an index: a missing index, -1, 1.0 and "0"
    // each append a call, and the bare 5 appends an empty one, which makes five. With
    // "provider_error" the content beside the error is not added.
    return {StreamEventCase{"content", R"({"choices":[{"delta":{"content":"hi"}}]})", "hi"},
            StreamEventCase{"repeated_keys_keep_the_last", R"({"choices":[{"delta":{"content":"a"}}],"choices":[{"delta":{"content":"b","content":"c"}}]})", "c"},
            StreamEventCase{"escapes", R"({"choices":[{"delta":{"con\u0074ent":"\u00e9\ud83d\ude42\n\"\\"}}]})", "\u00e9\U0001F642\n\"\\"},
            StreamEventCase{"byte_order_mark", "\xEF\xBB\xBF" R"({"choices":[{"delta":{"content":"bom"}}]})", "bom"},
            StreamEventCase{"invalid_utf8", "{\"choices\":[{\"delta\":{\"content\":\"\xff\"}}]}", ""},
            StreamEventCase{"lone_surrogate", R"({"choices":[{"delta":{"content":"\ud800"}}]})", ""},
            StreamEventCase{"trailing_text", R"({"choices":[{"delta":{"content":"x"}}]} x)", ""},
            StreamEventCase{"not_json", "keep-alive", ""},
            StreamEventCase{"first_choice_only", R"({"choices":[{"delta":{}},{"delta":{"content":"second"}}]})", ""},
            StreamEventCase{"content_not_text", R"({"choices":[{"delta":{"content":null,"tool_calls":{}}}]})", ""},
            StreamEventCase{"calls_by_index",
                            calls_event(R"([{"index":1,"id":"b","function":{"name":"two"}},{"index":0,"id":"a","function":{"name":"one","arguments":"{\"q\":1}"}},{"index":1,"function":{"arguments":"{}"}}])"),
                            "", {{"a", "one", R"({"q":1})"}, {"b", "two", "{}"}}},
            StreamEventCase{"unindexed_and_odd_deltas_append", calls_event(R"([{"id":"x"},5,{"index":-1,"id":"y"},{"index":1.0,"id":"z"},{"index":"0","id":"w","function":"f"}])"),
                            "", {{"x", "", ""}, {}, {"y", "", ""}, {"z", "", ""}, {"w", "", ""}}},
            StreamEventCase{"last_call_within_the_bound", calls_event(R"([{"index":127,"id":"last"}])"), "",
                            [] {
                                // Index 127 is the highest accepted and makes a list of 128 calls,
                                // the first 127 of them empty. Index 128 in the case after this
                                // one returns the error and adds no call, so an index sent by the
                                // provider cannot make the list grow without limit.
                                std::vector<ToolCall> calls(128);
                                calls.back().id = "last";
                                return calls;
                            }()},
            StreamEventCase{"call_past_the_bound", calls_event(R"([{"index":128,"id":"over"}])"), "", {}, std::string(kTooManyToolCalls)},
            StreamEventCase{"huge_index", calls_event(R"([{"index":18446744073709551615}])"), "", {}, std::string(kTooManyToolCalls)},
            StreamEventCase{"provider_error", R"({"error":{"message":"overloaded"},"choices":[{"delta":{"content":"no"}}]})", "", {}, "overloaded"},
            StreamEventCase{"null_error", R"({"error":null,"choices":[{"delta":{"content":"yes"}}]})", "yes"}};
}
// The labels become part of the test names, so each must be unique and contain only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Events, StreamEventTest, ::testing::ValuesIn(stream_event_test_events()),
    [](const auto& info) { return info.param.label; });

// CPU time of the calling thread (the client's transfer runs on it).
std::chrono::nanoseconds thread_cpu_time() {
    // CPU time leaves out waiting for the network or for a busy machine, so the two-second limits
    // measure the reader's own work.
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A line just under the bound, fed in small pieces, costs time in its length only; past the
// bound a data line ends the reading with an error event, while a long line of another field
// is skipped and the events after it still arrive.
TEST(SseReaderTest, LongLinesAreReadOnceAndBounded) {
    // Shared by the four blocks below through record, so it is cleared between them.
    std::vector<std::string> seen;
    // Shortens an event over 128 bytes to its first 64 bytes and its size, so a failed comparison
    // does not print megabytes. The reader's own error event is shorter than that and is kept
    // whole.
    auto record = [&](std::string_view data) {
        seen.emplace_back(data.size() > 128 ? std::string(data.substr(0, 64)) + "..." + std::to_string(data.size()) : data);
        return true;
    };
    const std::size_t piece = 64;
    {
        SseReader reader(record);
        // Counts the whole line with its "data: " prefix, leaving it 16 bytes under the bound.
        const std::size_t length = kMaxSseLine - 16;
        const std::string bytes(piece, 'x');
        const auto start = thread_cpu_time();
        ASSERT_TRUE(reader.feed("data: "));
        // Starts at 6 for the prefix already sent, and cuts the last piece so that the line ends
        // at exactly the chosen length.
        for (std::size_t sent = 6; sent < length; sent += piece) ASSERT_TRUE(reader.feed(std::string_view(bytes).substr(0, std::min(piece, length - sent))));
        ASSERT_TRUE(reader.feed("\n\n"));
        const auto spent = thread_cpu_time() - start;
        // With the 8 MiB of the error text as the bound, the line arrives in about 131,000 pieces.
        // Searching all the buffered bytes again for a line break at each piece would make the
        // cost grow with the square of the length.
        EXPECT_LT(spent, std::chrono::seconds(2)) << "each byte is searched once";
        ASSERT_EQ(seen.size(), 1u);
        // The size is 6 less than the line, because the reader takes off "data: ".
        EXPECT_EQ(seen[0], std::string(64, 'x') + "..." + std::to_string(length - 6));
    }
    seen.clear();
    {
        SseReader reader(record);
        const std::string bytes(64 * 1024, 'y');
        bool going = reader.feed("data: ");
        std::size_t fed = 0;
        // Stops at twice the bound, so a reader that never refuses fails the expectations instead
        // of looping forever.
        while (going && fed < 2 * kMaxSseLine) {
            going = reader.feed(bytes);
            fed += bytes.size();
        }
        EXPECT_FALSE(going) << "stopped past the bound";
        // The refusal comes at the latest with the piece that crosses the bound, hence the
        // allowance of one piece.
        EXPECT_LE(fed, kMaxSseLine + bytes.size());
        // Once stopped, the reader stays stopped: it takes no more input, and a complete event fed
        // later is not delivered.
        EXPECT_FALSE(reader.feed("\n\ndata: late\n\n"));
        // The bound is reported as an event in the shape of a provider error, so the code that
        // reads events fails the reply in its usual way.
        EXPECT_EQ(seen, (std::vector<std::string>{R"({"error":{"message":"the reply stream sent an event longer than 8 MiB"}})"}));
    }
    seen.clear();
    {
        // Many short data lines of one event are bounded together.
        SseReader reader(record);
        // Each line is just over 1 KiB, far below the bound, and no empty line follows, so all of
        // them belong to one event. Twice the bound's worth of lines is available, and the reader
        // must refuse before they run out.
        const std::string line = "data: " + std::string(1024, 'z') + "\n";
        bool going = true;
        for (std::size_t i = 0; going && i < 2 * kMaxSseLine / 1024; ++i) going = reader.feed(line);
        EXPECT_FALSE(going);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_NE(seen[0].find("longer than 8 MiB"), std::string::npos);
    }
    seen.clear();
    {
        SseReader reader(record);
        // The comment is 10 bytes and more over the bound and arrives in one feed, yet the reader
        // goes on, because such a line has no data to keep.
        ASSERT_TRUE(reader.feed(": " + std::string(kMaxSseLine + 10, 'c')));
        // The line break ends the skipped line, and the next line must be read as a fresh one.
        ASSERT_TRUE(reader.feed("\r\ndata: after\n\n"));
        EXPECT_TRUE(reader.finish());
        EXPECT_EQ(seen, (std::vector<std::string>{"after"}));
    }
}

TEST(LlmClientTest, StreamedAnswerAndItsRequest) {
    HttpServer server([](const HttpServer::Received&) {
        // Two content events that the client joins to "Hello".
        return sse_reply(sse_event(content_delta("Hel")) + sse_event(content_delta("lo")) + "data: [DONE]\n\n");
    });
    // The trailing slash must not give a double slash in the target checked below.
    auto client = client_for(server, "/v1/");
    AgentProfile agent{.model = "gpt-test", .system_prompt = "sys"};
    // The spaces around the text are deliberate: the request has to carry the prompt untrimmed.
    auto answer = client.run(agent, {Json{{"role", "assistant"}, {"content", "before"}}}, " Hi ");
    ASSERT_TRUE(answer) << answer.error().render();
    EXPECT_EQ(*answer, "Hello");

    auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target, "/v1/chat/completions");
    // The server's record holds header names in lower case.
    EXPECT_EQ(received[0].headers.at("authorization"), std::string("Bearer ") + kKey);
    Json body = Json::parse(received[0].body);
    EXPECT_EQ(body["model"], "gpt-test");
    EXPECT_EQ(body["stream"], true);
    EXPECT_FALSE(body.contains("tools")) << "no tools, no tools member";
    EXPECT_FALSE(body.contains("max_completion_tokens"));
    // The order is the system prompt, the history, then the new user message.
    EXPECT_EQ(body["messages"], (Json::array({{{"role", "system"}, {"content", "sys"}},
                                              {{"role", "assistant"}, {"content", "before"}},
                                              {{"role", "user"}, {"content", " Hi "}}})));
}

// Events the stream carries that say nothing the client reads are skipped, whatever their shape:
// the events around them still make the answer.
TEST(LlmClientTest, MisshapenStreamEventsAreSkipped) {
    // In the sixth event the second choice has usable content after a null first one. Only the
    // first choice is read, so its "x" must not get into the answer.
    const std::vector<std::string> skipped{"not json", "[1,2]", R"({"choices":{}})", R"({"choices":[]})", R"({"choices":[1]})",
                                           R"({"choices":[null,{"delta":{"content":"x"}}]})", R"({"choices":[{"delta":5}]})",
                                           R"({"choices":[{"delta":{"content":7,"tool_calls":{}}}]})", R"({"choices":[{}]})",
                                           R"({"error":null})"};
    HttpServer server;
    auto client = client_for(server);
    for (const auto& event : skipped) {
        // The handler owns its reply text, because it runs later, when the request arrives.
        server.set_handler([reply = sse_event(content_delta("a")) + "data: " + event + "\n\n" + sse_event(content_delta("b")) +
                                    "data: [DONE]\n\n"](const HttpServer::Received&) { return sse_reply(reply); });
        auto answer = client.run(AgentProfile{.model = "m"}, {}, "q");
        ASSERT_TRUE(answer) << event << ": " << answer.error().render();
        // Any other result would mean that the event in the middle ended the stream or added text
        // of its own.
        EXPECT_EQ(*answer, "ab") << event;
    }
}

TEST(LlmClientTest, WholeJsonReplyAndCompletionLimit) {
    HttpServer server([](const HttpServer::Received&) {
        HttpServer::Reply reply;
        reply.headers = {{"Content-Type", "application/json"}};
        // An unstreamed reply has the text under "message", where stream events have it under
        // "delta".
        reply.body = Json{{"choices", {{{"message", {{"role", "assistant"}, {"content", "whole"}}}}}}}.dump();
        return reply;
    });
    auto client = client_for(server);
    auto answer = client.run(AgentProfile{.model = "m", .max_completion_tokens = 64}, {}, "q");
    ASSERT_TRUE(answer) << answer.error().render();
    EXPECT_EQ(*answer, "whole");
    // The limit is sent under this name only when the profile sets one; the first client test
    // checks that it is absent otherwise.
    EXPECT_EQ(Json::parse(server.received()[0].body)["max_completion_tokens"], 64);
}

TEST(LlmClientTest, ToolCallsRunAndTheThirteenthToolTurnFails) {
    std::atomic<int> calls{0};
    HttpServer server([&](const HttpServer::Received& request) {
        // The message count grows by two each turn, the assistant's call and the tool's answer, so
        // the ids run call-1, call-3, call-5 and no two turns share one.
        const int n = static_cast<int>(Json::parse(request.body)["messages"].size());
        // The arguments come in two events, {"n": and then 1}. The second has just the index, by
        // which the client must join them before it parses anything.
        return sse_reply(sse_event(tool_delta("call-" + std::to_string(n), "probe", "{\"n\":")) +
                         sse_event(Json{{"choices", {{{"index", 0}, {"delta", {{"tool_calls", {{{"index", 0}, {"function", {{"arguments", "1}"}}}}}}}}}}}}) +
                         "data: [DONE]\n\n");
    });
    auto client = client_for(server);
    AgentProfile agent{.model = "m", .max_turns = 12};
    agent.tools.push_back(Tool{.name = "probe",
                               .description = "d",
                               .parameters = {{"type", "object"}},
                               .call = json_tool_body([&](const Json& args) -> Result<std::string> {
                                   ++calls;
                                   // Holds only if the two pieces were joined into complete JSON
                                   // before the tool ran.
                                   EXPECT_EQ(args, (Json{{"n", 1}}));
                                   return std::string("probed");
                               })});
    auto answer = client.run(agent, {}, "go");
    ASSERT_FALSE(answer);
    // Twelve replies have their tools run. The thirteenth request is still sent, to let the model
    // answer, and when its reply asks for a tool again the run fails without calling it: 13
    // requests, 12 calls.
    EXPECT_EQ(answer.error().render(), "the model asked for tools after 12 turns");
    EXPECT_EQ(server.request_count(), 13u);
    EXPECT_EQ(calls.load(), 12);

    const Json last = Json::parse(server.received().back().body);
    EXPECT_EQ(last["tools"][0]["function"]["name"], "probe");
    const Json& messages = last["messages"];
    const Json& tool_message = messages.back();
    EXPECT_EQ(tool_message["role"], "tool");
    EXPECT_EQ(tool_message["content"], "probed");
    // The answer has to carry the id of the call in the assistant message just before it, as that
    // is how the provider matches the two.
    EXPECT_EQ(tool_message["tool_call_id"], messages[messages.size() - 2]["tool_calls"][0]["id"]);
}

TEST(LlmClientTest, ToolAnswerEndsTheLoop) {
    HttpServer server([&](const HttpServer::Received& request) {
        const Json messages = Json::parse(request.body)["messages"];
        // The last message tells which turn this is: after a tool answer comes the final text,
        // before it the call. Neither reply sends "[DONE]", so the end of the body must also
        // complete a reply.
        if (messages.back()["role"] == "tool") return sse_reply(sse_event(content_delta("final: " + messages.back()["content"].get<std::string>())));
        return sse_reply(sse_event(tool_delta("c1", "fails", "{}")));
    });
    auto client = client_for(server);
    AgentProfile agent{.model = "m", .max_turns = 12};
    agent.tools.push_back(Tool{.name = "fails", .call = json_tool_body([](const Json&) -> Result<std::string> {
                                   return fail(std::string("no such row"));
                               })});
    auto answer = client.run(agent, {}, "go");
    ASSERT_TRUE(answer) << answer.error().render();
    // The tool's failure does not fail the run. It goes back to the model as the content of the
    // tool message, and the loop continues.
    EXPECT_EQ(*answer, "final: error: no such row");
}

// A body over parsed arguments: no text is an empty object, text that is no JSON never reaches
// the body, and the body's failure is the model's "error: " text.
TEST(LlmClientTest, AJsonToolBodyParsesTheArgumentsAndAnswersItsFailureAsText) {
    std::vector<Json> seen;
    auto body = json_tool_body([&](const Json& args) -> Result<std::string> {
        seen.push_back(args);
        // The wrapped error is rendered from the outside in, which gives "the lookup failed: no
        // such row" after the "error: " prefix.
        if (args.contains("bad")) return fail(Error::wrap("the lookup failed", Error("no such row")));
        return "found " + args.dump();
    });
    struct Case {
        std::string text;
        std::string answer;
    } cases[] = {{"", "found {}"},
                 {R"({"q":1})", R"(found {"q":1})"},
                 {"{not json", "error: the arguments are not JSON"},
                 {R"({"bad":true})", "error: the lookup failed: no such row"}};
    for (const auto& c : cases) EXPECT_EQ(body(c.text), c.answer) << c.text;
    // Three of the four texts reach the body: the empty one as {}, the valid query and the one
    // whose lookup fails.
    EXPECT_EQ(seen.size(), 3u) << "text that is no JSON never reaches the body";
}

// Each call's body is the whole request written once more as JSON, byte for byte, although the
// client writes its fixed members once and appends the messages; the texts kept for repeated tool
// lists and system prompts follow a changed definition.
TEST(LlmClientTest, EveryCallSendsTheWholeRequestAsItsJson) {
    HttpServer server([&](const HttpServer::Received& request) {
        const Json messages = Json::parse(request.body)["messages"];
        if (messages.back()["role"] == "tool") return sse_reply(sse_event(content_delta("done")));
        return sse_reply(sse_event(tool_delta("c1", "look", R"({"q":"\u00e9"})")));
    });
    auto client = client_for(server);
    auto agent_with = [](std::string description, std::string prompt) {
        // The quote in the model name, like those in the description, must be escaped when the
        // client writes the body as text.
        AgentProfile agent{.model = "m\"odel", .system_prompt = std::move(prompt), .max_turns = 12, .max_completion_tokens = 7};
        agent.tools.push_back(Tool{.name = "look",
                                   .description = std::move(description),
                                   .parameters = {{"type", "object"}, {"properties", {{"q", {{"type", "string"}}}}}},
                                   .call = json_tool_body([](const Json& args) -> Result<std::string> { return "seen " + args["q"].get<std::string>(); })});
        agent.tools.push_back(Tool{.name = "other", .description = "second", .call = json_tool_body([](const Json&) -> Result<std::string> { return std::string(); })});
        return agent;
    };
    const std::vector<Json> history{{{"role", "assistant"}, {"content", "line\nbreak \xF0\x9F\x99\x82"}}};
    // The second round repeats the first, so kept texts can be used again. The third changes only
    // the tool description and the fourth only the prompt; a text kept past its definition would
    // show up as an old value in the body.
    for (const auto& [description, prompt] : {std::pair{"finds \"things\"", "sys \u00e9"}, std::pair{"finds \"things\"", "sys \u00e9"},
                                              std::pair{"changed", "sys \u00e9"}, std::pair{"changed", "other prompt"}}) {
        // The server's record grows over all rounds, so each round finds its own requests from
        // this count.
        const auto before = server.request_count();
        const AgentProfile agent = agent_with(description, prompt);
        ASSERT_TRUE(client.run(agent, history, "go \x01"));
        const auto received = server.received();
        // Two requests in each round: one answered with a tool call, and one that carries the
        // tool's result.
        ASSERT_EQ(received.size(), before + 2);

        Json tools = Json::array();
        for (const auto& tool : agent.tools)
            tools.push_back({{"type", "function"}, {"function", {{"name", tool.name}, {"description", tool.description}, {"parameters", tool.parameters}}}});
        Json messages = Json::array({{{"role", "system"}, {"content", prompt}}, history[0], {{"role", "user"}, {"content", "go \x01"}}});
        // Captures the messages by reference, so the same function gives the first body now and
        // the second after the two messages are added below.
        auto body_of = [&] {
            // Whole texts are compared, so the client must also write the members in the order in
            // which Json writes them.
            return Json{{"model", "m\"odel"}, {"messages", messages}, {"stream", true}, {"tools", tools}, {"max_completion_tokens", 7}}.dump();
        };
        EXPECT_EQ(received[before].body, body_of()) << description << " / " << prompt;
        Json call = {{"id", "c1"}, {"type", "function"}, {"function", {{"name", "look"}, {"arguments", R"({"q":"\u00e9"})"}}}};
        // The reply had calls but no text, so the content is an explicit null, not an empty string
        // or an absent member.
        messages.push_back({{"role", "assistant"}, {"tool_calls", Json::array({call})}, {"content", nullptr}});
        // The tool saw the decoded letter, because its arguments are parsed before the call, even
        // though the message above keeps the escape.
        messages.push_back({{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "seen \u00e9"}});
        EXPECT_EQ(received[before + 1].body, body_of()) << description << " / " << prompt;
    }
}

// The assistant's message sent back after tool calls is its JSON value's text byte for byte: every
// call in order with escaped ids, names and arguments, and the reply's own text, or null.
TEST(LlmClientTest, AssistantAndToolMessagesAreTheirValuesText) {
    // The empty text stands for a reply with calls alone. The others add quotes, line breaks, a
    // control character and characters beyond ASCII, which the client must escape as Json does.
    const std::vector<std::string> texts{"", "thinking \"aloud\" \u00e9\n", "tab\tcontrol\x01 \xF0\x9F\x99\x82"};
    // Index of the round's first request in the server's record.
    std::size_t next = 0;
    HttpServer server;
    auto client = client_for(server);
    for (const auto& text : texts) {
        // Refers to the text of the current round, so it is set again for each one; the run is
        // over before the round ends.
        server.set_handler([&](const HttpServer::Received& request) {
            const Json messages = Json::parse(request.body)["messages"];
            if (messages.back()["role"] == "tool") return sse_reply(sse_event(content_delta("done")));
            Json first = {{"index", 0}, {"id", "c\"1"}, {"function", {{"name", "look"}, {"arguments", R"({"q":"\u00e9\t"})"}}}};
            // No tool has this name. Such a call is still answered, with an error text, so each
            // call id in the assistant message gets its tool message and the order is kept.
            Json second = {{"index", 1}, {"id", "c2"}, {"function", {{"name", "nothing"}, {"arguments", ""}}}};
            Json delta = {{"tool_calls", Json::array({first, second})}};
            if (!text.empty()) delta["content"] = text;
            return sse_reply(sse_event({{"choices", {{{"index", 0}, {"delta", delta}}}}}));
        });
        AgentProfile agent{.model = "m", .max_turns = 2};
        // The \xff makes the result invalid UTF-8, for which a plain dump() throws. The expected
        // text is written with the replacing error handler, and the client has to send that same
        // form.
        agent.tools.push_back(Tool{.name = "look", .call = json_tool_body([](const Json&) -> Result<std::string> { return std::string("r\u00e9sult \x02 \xff"); })});
        // The prompt is a list of parts here, the form that attachments use, and is sent as the
        // user message's content unchanged.
        ASSERT_TRUE(client.run(agent, {}, Json::array({{{"type", "text"}, {"text", "q"}}})));
        const auto received = server.received();
        ASSERT_GE(received.size(), next + 2);
        // The second request of the round, the one that sends the calls and their results back.
        const std::string body = received[next + 1].body;
        next = received.size();
        Json calls = Json::array({{{"id", "c\"1"}, {"type", "function"}, {"function", {{"name", "look"}, {"arguments", R"({"q":"\u00e9\t"})"}}}},
                                  {{"id", "c2"}, {"type", "function"}, {"function", {{"name", "nothing"}, {"arguments", ""}}}}});
        Json assistant = {{"role", "assistant"}, {"tool_calls", calls}};
        assistant["content"] = text.empty() ? Json() : Json(text);
        const std::string expected = Json::array({{{"role", "user"}, {"content", Json::array({{{"type", "text"}, {"text", "q"}}})}},
                                                  assistant,
                                                  {{"role", "tool"}, {"tool_call_id", "c\"1"}, {"content", "r\u00e9sult \x02 \xff"}},
                                                  {{"role", "tool"}, {"tool_call_id", "c2"}, {"content", "error: there is no tool named nothing"}}})
                                         .dump(-1, ' ', false, Json::error_handler_t::replace);
        const auto at = body.find(R"("messages":)");
        ASSERT_NE(at, std::string::npos);
        // The key "messages": is 11 characters long with its quotes and colon, so the comparison
        // starts at the array's opening bracket.
        EXPECT_EQ(body.substr(at + 11, expected.size()), expected) << text;
    }
}

// Tools whose list entries were written where they are defined, alone or beside tools written per
// request, send the same bytes as the same tools written per request.
TEST(LlmClientTest, WrittenToolEntriesSendTheSameBodyAsInlineDefinitions) {
    HttpServer server([](const HttpServer::Received&) { return sse_reply(sse_event(content_delta("done"))); });
    auto client = client_for(server);
    const std::vector<std::tuple<std::string, std::string, Json>> definitions{
        {"look", "finds \"things\" \u00e9", {{"type", "object"}, {"properties", {{"q", {{"type", "string"}, {"description", "line\nbreak"}}}}}}},
        {"other", "second", Json::object()},
        {"third", "", {{"type", "object"}, {"required", Json::array({"a", "b"})}, {"additionalProperties", false}}}};
    // One flag for each definition chooses whether that tool gets a finished list entry or its
    // separate description and parameters.
    auto agent_with = [&](std::vector<bool> written) {
        AgentProfile agent{.model = "m", .system_prompt = "sys"};
        for (std::size_t i = 0; i < definitions.size(); ++i) {
            const auto& [name, description, parameters] = definitions[i];
            Tool tool{.name = name};
            if (written[i]) {
                // The description and parameters stay at their defaults here, so the body can
                // match only if the client really uses the finished entry.
                tool.listed = std::make_shared<const std::string>(tool_list_entry(name, description, parameters));
            } else {
                tool.description = description;
                tool.parameters = parameters;
            }
            agent.tools.push_back(std::move(tool));
        }
        return agent;
    };
    // The run with all tools defined inline gives the body that the others are compared with.
    ASSERT_TRUE(client.run(agent_with({false, false, false}), {}, "go"));
    const std::string inline_body = server.received().back().body;
    Json tools = Json::array();
    for (const auto& [name, description, parameters] : definitions)
        tools.push_back({{"type", "function"}, {"function", {{"name", name}, {"description", description}, {"parameters", parameters}}}});
    // Checks the reference itself, since equal bodies alone would not show that the definitions
    // are right.
    EXPECT_EQ(Json::parse(inline_body)["tools"], tools);
    // Besides all three written, the mixes put a written entry on both sides of an inline one and
    // the reverse, which tests the joining of the two kinds in the list.
    for (const auto& written : {std::vector<bool>{true, true, true}, std::vector<bool>{true, false, true}, std::vector<bool>{false, true, false}}) {
        ASSERT_TRUE(client.run(agent_with(written), {}, "go"));
        EXPECT_EQ(server.received().back().body, inline_body) << written[0] << written[1] << written[2];
    }
}

// A system message written where its prompt is defined sends the same bytes as the prompt written
// per request, with history, tools and the tool loop around it; the written text wins over a prompt.
TEST(LlmClientTest, WrittenSystemMessageSendsTheSameBodyAsItsPrompt) {
    HttpServer server([](const HttpServer::Received& request) {
        const Json body = Json::parse(request.body);
        // Without tools the answer comes at once, as the last part of this test needs. With tools
        // the first request gets a call and the second the final text.
        if (!body.contains("tools") || body["messages"].back()["role"] == "tool") return sse_reply(sse_event(content_delta("done")));
        return sse_reply(sse_event(tool_delta("c1", "look", "{}")));
    });
    auto client = client_for(server);
    const std::vector<Json> history{{{"role", "assistant"}, {"content", "earlier"}}};
    // A plain prompt, one with characters that need escaping, and a long one.
    for (const std::string& prompt : std::vector<std::string>{"sys", "quote \" \\ back\nline \u00e9 \x01", std::string(5000, 'p')}) {
        auto agent_with = [&](bool written) {
            AgentProfile agent{.model = "m", .max_turns = 2};
            if (written)
                agent.system_message = std::make_shared<const std::string>(system_message_text(prompt));
            else
                agent.system_prompt = prompt;
            agent.tools.push_back(Tool{.name = "look", .call = json_tool_body([](const Json&) -> Result<std::string> { return std::string("seen"); })});
            return agent;
        };
        const auto before = server.request_count();
        ASSERT_TRUE(client.run(agent_with(false), history, "go"));
        ASSERT_TRUE(client.run(agent_with(true), history, "go"));
        const auto received = server.received();
        // Each run makes two requests. The first two belong to the prompt given as text and the
        // next two to the written message, so index 2 is compared with 0 and index 3 with 1.
        ASSERT_EQ(received.size(), before + 4);
        EXPECT_EQ(received[before + 2].body, received[before].body) << prompt.substr(0, 20);
        EXPECT_EQ(received[before + 3].body, received[before + 1].body) << prompt.substr(0, 20);
        // Shows that the shared bytes hold the right prompt, not just that they are equal.
        EXPECT_EQ(Json::parse(received[before + 3].body)["messages"][0], (Json{{"role", "system"}, {"content", prompt}}));
    }

    AgentProfile both{.model = "m", .system_prompt = "ignored", .system_message = std::make_shared<const std::string>(system_message_text("kept"))};
    ASSERT_TRUE(client.run(both, {}, "q"));
    const Json messages = Json::parse(server.received().back().body)["messages"];
    // The written message and the user's, so the prompt is replaced and not sent as a second
    // system message.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["content"], "kept");
}

TEST(LlmClientTest, ProviderErrorCarriesStatusAndMessageButNeverTheKey) {
    HttpServer server([](const HttpServer::Received& request) {
        HttpServer::Reply reply;
        reply.status = 500;
        // Echoes the Authorization header, as a provider might, and adds enough text to exceed the
        // limit on the message's length.
        reply.body = Json{{"error", {{"message", "bad key " + request.headers.at("authorization") + std::string(400, 'x')}}}}.dump();
        return reply;
    });
    auto client = client_for(server);
    auto answer = client.run(AgentProfile{.model = "m"}, {}, "q");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().render().starts_with("status 500: bad key Bearer ***")) << answer.error().render();
    EXPECT_EQ(answer.error().render().find(kKey), std::string::npos);
    // The message is cut to 300 characters after the key is replaced. Replacing turns the 25
    // characters of the key into 3, so a text cut first would come out at 278; cutting first could
    // also leave half a key that no longer matches.
    EXPECT_EQ(answer.error().render().size(), std::string("status 500: ").size() + 300);
}

TEST(LlmClientTest, ErrorEventInsideTheStreamFails) {
    HttpServer server([](const HttpServer::Received&) {
        // The text received before the error is given up: the run returns only the error, with no
        // partial answer.
        return sse_reply(sse_event(content_delta("partial")) + sse_event(Json{{"error", {{"message", "overloaded"}}}}));
    });
    auto answer = client_for(server).run(AgentProfile{.model = "m"}, {}, "q");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().render(), "overloaded");
}

TEST(LlmClientTest, SilentStreamFailsAtTheStallLimit) {
    // These three are declared before the server so that they outlive it, since its handler refers
    // to them.
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    HttpServer server([&](const HttpServer::Received&) {
        HttpServer::Reply reply;
        reply.headers = {{"Content-Type", "text/event-stream"}};
        reply.stream = [&](const std::function<bool(std::string_view)>& write) {
            // One event arrives normally, so what is tested is silence within a running stream and
            // not a server that never answers.
            write(sse_event(content_delta("a")));
            std::unique_lock lock(mutex);
            // Keeps the connection open and quiet until the client has given up. The 20-second
            // limit lets the handler finish even if the release never comes.
            released.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
        };
        return reply;
    });
    auto client = client_for(server);
    client.set_stall_timeout(std::chrono::milliseconds(500));
    const auto start = std::chrono::steady_clock::now();
    auto answer = client.run(AgentProfile{.model = "m"}, {}, "q");
    const auto took = std::chrono::steady_clock::now() - start;
    {
        // Released before the assertions, so a failing one cannot return early and leave the
        // handler waiting. The flag is set under the mutex so that the waiting thread does not
        // miss the change.
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    ASSERT_FALSE(answer);
    // Far above the 500 ms limit, to allow for a slow machine, yet low enough that the end of the
    // server's wait cannot pass for the stall limit.
    EXPECT_LT(took, std::chrono::seconds(10)) << "well under the server's 20 s hold";
}

// A model peer streaming one endless line in many pieces: the request fails with the bound's
// text within bounded CPU time, and the client answers the next request as before. A whole JSON
// reply on one line longer than the bound is still read.
TEST(LlmClientTest, EndlessStreamLineFailsClearlyAndTheNextRequestAnswers) {
    std::atomic<int> served{0};
    HttpServer server([&](const HttpServer::Received&) {
        // The number of the request picks the reply: the endless line first, then a normal stream,
        // then one large JSON body.
        const int n = served++;
        HttpServer::Reply reply;
        if (n == 0) {
            reply.headers = {{"Content-Type", "text/event-stream"}};
            reply.stream = [](const std::function<bool(std::string_view)>& write) {
                const std::string piece(4096, 'q');
                // A false result means that the client has closed the connection, which is the
                // expected end here.
                if (!write("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"")) return;
                // Without a line break the line never ends. The 32 MiB limit lets the handler
                // finish even if the client fails to stop.
                for (std::size_t sent = 0; sent < 32u * 1024 * 1024; sent += piece.size())
                    if (!write(piece)) return;
            };
        } else if (n == 1) {
            reply = sse_reply(sse_event(content_delta("fine")) + "data: [DONE]\n\n");
        } else {
            reply.headers = {{"Content-Type", "application/json"}};
            // The content alone is longer than the bound on stream lines, which must not be
            // applied to a reply that is not a stream.
            reply.body = Json{{"choices", {{{"message", {{"role", "assistant"}, {"content", std::string(kMaxSseLine + 1024, 'w')}}}}}}}.dump();
        }
        return reply;
    });
    auto client = client_for(server);
    const auto start = thread_cpu_time();
    auto answer = client.run(AgentProfile{.model = "m"}, {}, "q");
    const auto spent = thread_cpu_time() - start;
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().render(), "the reply stream sent an event longer than 8 MiB");
    // Limits the client's own work on this thread, as the time spent waiting for the server is not
    // counted.
    EXPECT_LT(spent, std::chrono::seconds(2));

    // The same client is used again, so nothing left over from the broken transfer may reach the
    // next reply.
    auto next = client.run(AgentProfile{.model = "m"}, {}, "q");
    ASSERT_TRUE(next) << next.error().render();
    EXPECT_EQ(*next, "fine");
    auto whole = client.run(AgentProfile{.model = "m"}, {}, "q");
    ASSERT_TRUE(whole) << whole.error().render();
    EXPECT_EQ(whole->size(), kMaxSseLine + 1024);
}

TEST(LlmClientTest, ModelListOnePathWithOrWithoutTrailingSlash) {
    HttpServer server([](const HttpServer::Received&) {
        HttpServer::Reply reply;
        reply.body = Json{{"object", "list"}, {"data", {{{"id", "gpt-4o"}, {"created", 1}, {"owned_by", "x"}}}}}.dump();
        return reply;
    });
    // Both forms of the address must lead to the same target, as checked below.
    for (const char* suffix : {"/v1", "/v1/"}) {
        auto listed = client_for(server, suffix).list_models();
        ASSERT_TRUE(listed) << listed.error().render();
        ASSERT_EQ(listed->size(), 1u);
        EXPECT_EQ((*listed)[0].id, "gpt-4o");
        // The provider sent no name for the model, and it is left unset rather than filled from
        // the id.
        EXPECT_EQ((*listed)[0].name, std::nullopt);
    }
    auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].target, "/v1/models");
    EXPECT_EQ(received[1].target, "/v1/models");
    EXPECT_EQ(received[0].method, "GET");
}

TEST(LlmClientTest, OnlyHttpAndHttpsEndpointsBuild) {
    EXPECT_FALSE(LlmClient::build("", SecretText("k")));
    EXPECT_FALSE(LlmClient::build("file:///etc/passwd", SecretText("k")));
    EXPECT_FALSE(LlmClient::build("ftp://host/v1", SecretText("k")));
    // The scheme is compared without regard to case, so the upper-case form is accepted too.
    EXPECT_TRUE(LlmClient::build("HTTPS://host/v1", SecretText("k")));
}

TEST(SecretTextTest, RedactionReplacesEveryOccurrence) {
    // Two occurrences side by side give six asterisks, as each is replaced on its own.
    EXPECT_EQ(redact_secret("a KEY b KEYKEY", SecretText("KEY")), "a *** b ******");
    // An empty secret matches at every position of a plain search, so it has to be treated as
    // nothing to replace.
    EXPECT_EQ(redact_secret("unchanged", SecretText("")), "unchanged");
}

} // namespace
} // namespace merivane::agent::llm
