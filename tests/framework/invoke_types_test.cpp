/*
 * Checks how call arguments keep the caller's JSON text, how they become a Json value on request,
 * and what remains of both when the nesting is too deep. Most arguments arrive inside a request
 * parsed by parse_ipc_request, others are built directly from text or from a Json value.
 */
#include "framework/invoke_types.hpp"

#include <gtest/gtest.h>

#include "framework/transport/ipc_message.hpp"

namespace merivane::framework {
namespace {

TEST(JsonArgs, AbsentArgumentsReadAsAnEmptyObject) {
    auto request = transport::parse_ipc_request(R"({"id":1,"cmd":"x"})");
    ASSERT_TRUE(request);
    // present() tells a missing "args" from an empty one; the text and the value read the same in
    // both cases.
    EXPECT_FALSE(request->args.present());
    EXPECT_EQ(request->args.raw(), "{}");
    EXPECT_EQ(request->args.node().kind, wire::Kind::Object);
    EXPECT_EQ(request->args.to_json(), Json::object());

    auto given = transport::parse_ipc_request(R"({"id":1,"cmd":"x","args":{}})");
    ASSERT_TRUE(given);
    EXPECT_TRUE(given->args.present());
    EXPECT_TRUE(JsonArgs::from_text("{}").present());
}

TEST(JsonArgs, KeepTheCallersTextAndOrder) {
    auto request = transport::parse_ipc_request(R"({"args":{"b":1, "a":[2.50,"\u00e9"],"b":3},"id":1,"cmd":"x"})");
    ASSERT_TRUE(request);
    // Spacing, the trailing zero of 2.50, the escape and the repeated key all survive here, and
    // are normalised only by to_json.
    EXPECT_EQ(request->args.raw(), R"({"b":1, "a":[2.50,"\u00e9"],"b":3})");
    // The later of two equal keys wins, in the first one's place.
    EXPECT_EQ(request->args.to_json().dump(), R"({"b":3,"a":[2.5,"é"]})");
    EXPECT_EQ(JsonArgs::from_json(Json{{"z", 1}, {"y", nullptr}}).raw(), R"({"z":1,"y":null})");
}

TEST(JsonArgs, DeepTextIsRefusedWithoutRecursingThroughIt) {
    // Far deeper than the parser allows, so that code recursing once per bracket would be likely
    // to exhaust the stack.
    constexpr std::size_t depth = 200000;
    auto args = JsonArgs::from_text(std::string(depth, '[') + std::string(depth, ']'));
    ASSERT_TRUE(args.tape().has_syntax_error());
    EXPECT_TRUE(args.tape().syntax_error().starts_with("recursion limit exceeded")) << args.tape().syntax_error();
    EXPECT_EQ(args.raw(), "");
    EXPECT_TRUE(args.to_json().is_array()); // the part before the limit, built without a crash
}

TEST(ParseIpcRequest, DepthRefusalKeepsTheIdReadBeforeIt) {
    const std::string deep = std::string(500, '[') + std::string(500, ']');
    struct Case {
        std::string text;
        std::optional<std::uint64_t> id;
    };
    // Members are read in the order written. An id ahead of the deep part has been stored when
    // parsing stops, while one behind it is never reached.
    const Case cases[] = {
        {R"({"id":7,"cmd":"x","args":)" + deep + "}", 7},
        {R"({"cmd":"x","args":)" + deep + R"(,"id":7})", std::nullopt},
        {deep, std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<std::uint64_t> id;
        // The id comes back through its own parameter because a failed result has no request to
        // carry it; with it, a refusal can still be matched to its call.
        auto request = transport::parse_ipc_request(c.text, id);
        ASSERT_FALSE(request) << c.text.substr(0, 40);
        EXPECT_EQ(id, c.id) << c.text.substr(0, 40);
        EXPECT_TRUE(request.error().render().starts_with("malformed IPC message: ")) << request.error().render();
    }
    EXPECT_NE(transport::parse_ipc_request(cases[0].text).error().render().find("recursion limit exceeded"),
              std::string::npos);
}

} // namespace
} // namespace merivane::framework
