#include <gtest/gtest.h>

#include "support/json/sorted_tape_source.hpp"
#include "support/json/wire.hpp"
#include "types/args/modifier_key.hpp"
#include "types/args/screen_geometry.hpp"
#include "types/args/script_inputs.hpp"
#include "types/db/db_command_records.hpp"
#include "types/notifications/notifications_command_records.hpp"

namespace merivane::wire {
namespace {

// Reading a text through the sorted tape must give what reading its parsed tree gives: the same
// value, or the same failure text, whatever the key order or repetition in the text.
template <class T>
std::string through_tree(std::string_view text) {
    auto value = parse_value(text);
    if (!value) return "<bad test json>";
    auto got = wire::read<T>(*value);
    return got ? "ok " + to_text(*got) : got.error().render();
}

template <class T>
std::string through_tape(std::string_view text) {
    Tape tape(text);
    T out{};
    auto got = read_into(SortedTapeSource(tape, 0), out);
    return got ? "ok " + to_text(out) : got.error().render();
}

struct Case {
    std::string_view text;
    std::string (*tree)(std::string_view);
    std::string (*tape)(std::string_view);
};

template <class T>
Case of(std::string_view text) {
    return {text, &through_tree<T>, &through_tape<T>};
}

TEST(SortedTapeSource, ReadsLikeTheSortedTreeOfTheSameText) {
    using namespace types::args;
    const Case cases[] = {
        of<Rect>(R"({"height":4,"width":3,"y":2,"x":1})"),
        of<Rect>(R"({"y":1.5,"x":"a","width":1,"height":1})"),
        of<Rect>(R"({"x":1,"x":2,"y":3,"width":4,"height":5})"),
        of<Rect>(R"({"x":"first","x":2,"y":3,"width":4,"height":5})"),
        of<Rect>(R"({"y":2,"height":1})"),
        of<Rect>(R"([1,2,3])"),
        of<Rect>(R"({"x":1,"y":2,"width":3,"height":4,"zz":{"deep":[1,2]},"aa":null})"),
        of<DbGlobalSearchInput>(R"({"query":"q","limits":{"entities":-1,"contexts":1.5}})"),
        of<DbGlobalSearchInput>(R"({"maxTextLength":3,"filters":{"kinds":["context"],"contextIds":["b","a"]},"query":"q"})"),
        of<ScriptInputs>(R"({"request":{"type":"setTheme","theme":"dark"},"target":"telegram"})"),
        of<ScriptInputs>(R"({"request":{"ids":["1"],"type":"getChats"},"target":"telegram","target":"telegram"})"),
        of<ScriptInputs>(R"({"target":"telegram","request":{"type":0}})"),
        of<ModifierKey>(R"({"shift":null})"),
        of<ModifierKey>(R"({"shift":null,"alt":null})"),
        of<ModifierKey>(R"({"shift":null,"shift":null})"),
        of<ModifierKey>(R"({"meta":1})"),
        of<std::vector<ModifierKey>>(R"(["alt",{"control":null},"Meta"])"),
        of<NotificationTemplates>(R"({"lang":"en","messenger":{"reactionGeneric":"r"}})"),
    };
    for (const auto& c : cases) {
        auto expected = c.tree(c.text);
        EXPECT_NE(expected, "<bad test json>") << c.text;
        EXPECT_EQ(c.tape(c.text), expected) << c.text;
    }
}

TEST(SortedTapeSource, MemberLookupTakesTheLaterOfRepeatedKeys) {
    Tape tape(R"({"b":1,"a":2,"b":3,"c":{"b":4}})");
    SortedTapeSource root(tape, 0);
    ASSERT_TRUE(root.member("b"));
    EXPECT_EQ(root.member("b")->u64(), 3u);
    EXPECT_EQ(root.member("a")->u64(), 2u);
    EXPECT_FALSE(root.member("d"));
    EXPECT_EQ(root.length(), 3u);
    std::string keys;
    auto entries = root.entries();
    while (auto e = entries.next()) keys += std::string(e->key) + " ";
    EXPECT_EQ(keys, "a b c ");
    Tape array(R"([{"b":1}])");
    EXPECT_FALSE(SortedTapeSource(array, 0).member("b"));
}

} // namespace
} // namespace merivane::wire
