#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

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

// An object of `n` members keyed "k00".."k<n-1>", each valued its index, listed in reverse order,
// with `repeat` given twice (first the value 100, later its index) and `bad` valued a text.
std::string reversed_object(int n, int repeat = -1, int bad = -1) {
    std::string out = "{";
    auto key = [](int i) { return std::string("\"k") + (i < 10 ? "0" : "") + std::to_string(i) + "\":"; };
    if (repeat >= 0) out += key(repeat) + "100,";
    for (int i = n - 1; i >= 0; --i) {
        out += key(i) + (i == bad ? std::string("\"text\"") : std::to_string(i));
        if (i > 0) out += ",";
    }
    return out + "}";
}

// Objects up to the in-place size are sorted as their members are added, larger ones gathered and
// sorted once: both read as the sorted tree does, in and out of order, with repeated keys, and
// refuse a bad or missing member with the same text.
TEST(SortedTapeSource, SmallAndLargeObjectsReadAlike) {
    using types::args::Rect;
    using Map = std::map<std::string, int>;
    const std::size_t in_place = SortedTapeSource::Members::kInPlace;
    const int sizes[] = {1, 2, static_cast<int>(in_place) - 1, static_cast<int>(in_place), static_cast<int>(in_place) + 1, 40};
    std::vector<std::string> texts;
    for (int n : sizes) {
        texts.push_back(reversed_object(n));
        texts.push_back(reversed_object(n, 0));
        texts.push_back(reversed_object(n, n - 1));
        texts.push_back(reversed_object(n, n / 2, n - 1));
        texts.push_back(reversed_object(n, -1, 0));
    }
    // Keys alike in their first eight bytes or more, and keys that differ only past their end.
    texts.push_back(R"({"position_long_b":1,"position_long_a":2,"position_long":3,"position_long_a":4,"position":5})");
    texts.push_back(R"({"abcdefgh":1,"abcdefg":2,"abcdefghi":3,"abcdefgh":4,"abcdefgi":5})");
    texts.push_back(R"({"a\u0000":1,"a":2,"a\u0000\u0000":3,"a\u0000b":4,"":5,"\u0000":6,"a":7})");
    texts.push_back(R"({"\u00e9":1,"z":2,"\u00e9t\u00e9":3,"Z":4,"~":5})");
    for (const auto& text : texts) {
        for (const Case& c : {of<Map>(text), of<Rect>(text)}) {
            auto expected = c.tree(c.text);
            EXPECT_NE(expected, "<bad test json>") << c.text;
            EXPECT_EQ(c.tape(c.text), expected) << c.text;
        }
        // The members in the tree's order, each with its later value.
        Tape tape(text);
        const auto tree = parse_value(text);
        EXPECT_EQ(SortedTapeSource(tape, 0).length(), tree->size()) << text;
        std::string tape_members, tree_members;
        auto entries = SortedTapeSource(tape, 0).entries();
        while (auto e = entries.next()) tape_members += std::string(e->key) + "=" + e->value.to_value().dump() + " ";
        for (const auto& [key, value] : tree->items()) tree_members += key + "=" + value.dump() + " ";
        EXPECT_EQ(tape_members, tree_members) << text;
    }
    // A record's missing member past the in-place size, and one given in order.
    std::string large_rect = reversed_object(static_cast<int>(in_place) + 4);
    large_rect.back() = ',';
    large_rect += R"("x":1,"y":2,"width":3})";
    const Case records[] = {
        of<Rect>(large_rect),
        of<Rect>(R"({"height":4,"width":3,"x":1,"y":2})"),
        of<Rect>(R"({"height":4,"height":5,"width":3,"x":1,"y":2,"y":6})"),
        of<Rect>(R"({"height":4,"width":3,"x":1})"),
    };
    for (const auto& c : records) {
        auto expected = c.tree(c.text);
        EXPECT_NE(expected, "<bad test json>") << c.text;
        EXPECT_EQ(c.tape(c.text), expected) << c.text;
    }
    EXPECT_NE(records[0].tape(records[0].text).find("height"), std::string::npos) << records[0].tape(records[0].text);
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
