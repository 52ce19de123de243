/*
 * Pins the exact text of command errors and of the result wrapper around them: the JSON form, the
 * debug form for logs and, for the wrapper, reading back. An error is an object with code and
 * message; the wrapper writes a status first and carries either the value or the error under data.
 */
#include <gtest/gtest.h>

#include "types/error.hpp"
#include "types/json_result.hpp"
#include "types/system_records.hpp"

namespace merivane::types {
namespace {

TEST(CommandError, JsonFormHasCodeThenMessage) {
    // The last row covers escaping: quotes and the tab get short escapes, while the control byte
    // 0x01, which has none, takes the numeric form.
    const struct {
        Error error;
        std::string json;
    } cases[] = {
        {{403, "Unregistered language keyboard layout"}, R"({"code":403,"message":"Unregistered language keyboard layout"})"},
        {{-1, "is not a running parallel process"}, R"({"code":-1,"message":"is not a running parallel process"})"},
        {{202, "a \"quoted\"\ttab\x01"}, R"({"code":202,"message":"a \"quoted\"\ttab\u0001"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wire::to_text(c.error), c.json);
        EXPECT_EQ(wire::to_text(wire::to_value(c.error)), c.json);  // "code" sorts before "message"
    }
}

TEST(CommandError, InternalErrorDropsTheDetail) {
    for (std::string_view detail : {"", "disk on fire", "/home/user/secret"}) {
        Error e = internal_error(detail);
        EXPECT_EQ(wire::to_text(e), R"({"code":500,"message":"Unexpected internal error"})");
    }
}

TEST(CommandError, DebugFormForLogs) {
    EXPECT_EQ(debug_string({200, "Failed to change system notifications state"}),
              R"(Error { code: 200, message: "Failed to change system notifications state" })");
    // The fmt formatter gives the same form, with the line break escaped so that an error stays on
    // one log line.
    EXPECT_EQ(fmt::format("{}", Error{1, "say \"hi\"\n"}), R"(Error { code: 1, message: "say \"hi\"\n" })");
}

TEST(JsonResultWrapper, StatusComesFirst) {
    using R = JsonResult<AudioState>;
    EXPECT_EQ(wire::to_text(R::ok({40, false})), R"({"status":"ok","data":{"volume_percent":40,"is_muted":false}})");
    EXPECT_EQ(wire::to_text(R::err({201, "CoInitializeEx failed: 5"})),
              R"({"status":"err","data":{"code":201,"message":"CoInitializeEx failed: 5"}})");
    EXPECT_EQ(wire::to_text(JsonResult<std::monostate>::ok({})), R"({"status":"ok","data":null})");
    EXPECT_EQ(wire::to_text(JsonResult<std::vector<std::string>>::ok({"a"})), R"({"status":"ok","data":["a"]})");
    // The same error type on both sides stays unambiguous.
    EXPECT_EQ(wire::to_text(JsonResult<Error>::err({1, "x"})), R"({"status":"err","data":{"code":1,"message":"x"}})");
}

TEST(JsonResultWrapper, ReadsBackItsOwnText) {
    // data stands before status here, so its type is not yet known when it is met; the reader must
    // accept either order.
    auto r = wire::read_text<JsonResult<AudioState>>(R"({"data":{"volume_percent":3,"is_muted":true},"status":"ok"})");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    ASSERT_TRUE(r->is_ok());
    EXPECT_EQ(r->value().volume_percent, 3u);
    auto e = wire::read_text<JsonResult<AudioState>>(R"({"status":"err","data":{"code":7,"message":"m"}})");
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->error(), (Error{7, "m"}));
    // Column 17 is the closing quote of "maybe": the brace is column 1, "status" takes 2 to 9, the
    // colon 10 and "maybe" 11 to 17.
    auto bad = wire::read_text<JsonResult<AudioState>>(R"({"status":"maybe","data":1})");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "unknown variant `maybe`, expected `ok` or `err` at line 1 column 17");
}

} // namespace
} // namespace merivane::types
