/*
 * Feeds byte streams from a table of cases to a DevtoolsMessageSplitter with a bound of 64,
 * cutting each stream into reads of the case's size. The splitter hands back whole messages
 * through one callback and the ids of dropped answers through another. Both lists, in order, and
 * its two counters must match the case exactly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/chromium/chromium_process.hpp"

// The DevTools pipe's reader: messages split at their NUL, however the bytes arrive; an oversized
// message and the console's reports are skipped without being held.
namespace merivane::platform::engine::chromium {
namespace {

struct PipeCase {
    std::string name;
    std::string bytes;
    // Must be above zero, or the feeding loop never advances; 1000 exceeds every stream here, so
    // it means a single read.
    std::size_t chunk; // bytes per read
    std::vector<std::string> expected;
    // A skipped answer counts here as well as in `dropped`; a console report counts only in
    // `unread`, whatever its length.
    std::uint64_t oversized = 0;
    std::uint64_t unread = 0;
    std::vector<std::int64_t> dropped = {}; // answers skipped for their size, whose commands fail
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }

class DevtoolsPipe : public ::testing::TestWithParam<PipeCase> {};

TEST_P(DevtoolsPipe, SplitsMessagesAndSkipsWhatNobodyReads) {
    const auto& c = GetParam();
    DevtoolsMessageSplitter splitter(64);
    std::vector<std::string> got;
    std::vector<std::int64_t> dropped;
    // The last read may be short, as substr stops at the end: 14 bytes with a chunk of 3 give four
    // reads of 3 and one of 2.
    for (std::size_t at = 0; at < c.bytes.size(); at += c.chunk)
        splitter.feed(
            std::string_view(c.bytes).substr(at, c.chunk), [&](std::string_view m) { got.emplace_back(m); },
            [&](std::int64_t id) { dropped.push_back(id); });
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(dropped, c.dropped);
    EXPECT_EQ(splitter.oversized(), c.oversized);
    EXPECT_EQ(splitter.unread(), c.unread);
}

using namespace std::string_literals;
const std::string kConsole = R"({"method":"Runtime.consoleAPICalled","params":{"args":[{"value":")"s + std::string(100, 'z') + R"("}]}})";
const std::string kThrown = R"({"method":"Runtime.exceptionThrown","params":{}})";

// The cases come from a function: the instantiation macro compiles a list written inside it twice.
std::vector<DevtoolsPipe::ParamType> devtools_pipe_cases() {
    // The s suffix keeps the NULs inside the literals; a plain literal would end at its first one.
    // The report cut to 60 bytes stays under the bound, so its beginning alone gets it skipped.
    return {
        PipeCase{"whole messages in one read", "{\"id\":1}\0{\"id\":2}\0"s, 1000, {"{\"id\":1}", "{\"id\":2}"}},
        PipeCase{"a byte a read", "{\"id\":1}\0{\"id\":2}\0"s, 1, {"{\"id\":1}", "{\"id\":2}"}},
        PipeCase{"an unended message waits", "{\"id\":1}\0{\"id\""s, 3, {"{\"id\":1}"}},
        PipeCase{"a message over the bound is skipped, the next one read",
                 "{\"method\":\"Page.x\",\"x\":\""s + std::string(200, 'a') + "\"}\0{\"id\":2}\0"s, 7, {"{\"id\":2}"}, 1},
        PipeCase{"an oversized message in one read", std::string(100, 'a') + "\0{\"id\":3}\0"s, 1000, {"{\"id\":3}"}, 1},
        PipeCase{"an oversized answer fails its command", "{\"id\":77,\"result\":\""s + std::string(100, 'r') + "\"}\0"s, 9, {}, 1, 0,
                 {77}},
        PipeCase{"an oversized answer in one read", "{\"id\":78,\"result\":\""s + std::string(100, 'r') + "\"}\0"s, 1000, {}, 1,
                 0, {78}},
        PipeCase{"console reports are never read, even longer than the bound",
                 kConsole + "\0"s + kThrown + "\0{\"id\":4}\0"s, 5, {"{\"id\":4}"}, 0, 2},
        PipeCase{"a console report in one read", kConsole.substr(0, 60) + "\0"s, 1000, {}, 0, 1},
        PipeCase{"a method that only begins like one is read",
                 R"({"method":"Runtime.consoleAPI"})"s + "\0"s, 4, {R"({"method":"Runtime.consoleAPI"})"}},
    };
}

INSTANTIATE_TEST_SUITE_P(Reader, DevtoolsPipe, ::testing::ValuesIn(devtools_pipe_cases()), [](const auto& info) {
    std::string out;
    // GoogleTest accepts only letters, digits and underscores, so "a byte a read" becomes
    // "a_byte_a_read"; names must still differ after that. The cast matters because isalnum is
    // undefined for negative values.
    for (char ch : info.param.name) out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return out;
});

} // namespace
} // namespace merivane::platform::engine::chromium
