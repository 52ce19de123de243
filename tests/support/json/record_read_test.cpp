#include <gtest/gtest.h>

#include "sample_types.hpp"
#include "wire_test_util.hpp"

namespace merivane::wire::testing {
namespace {

TEST(RecordRead, FailureTextsFromAJsonValue) {
    const Case note[] = {
        {R"({"id":"a","content":"x"})", "ok"},
        {R"({"content":"x","id":"a"})", "ok"},
        {R"({"id":"a","content":"x","extra":1})", "unknown field `extra`, expected one of `id`, `color`, `content`"},
        {R"({"Id":1,"id":true})", "unknown field `Id`, expected one of `id`, `color`, `content`"},
        {R"({"content":5,"zzz":0,"id":"a"})", "invalid type: integer `5`, expected a string"},
        {R"({"id":null})", "invalid type: null, expected a string"},
        {R"({"color":null})", "missing field `id`"},
        {R"({"id":"a","id":"b"})", "ok"},
        {R"(["a"])", "invalid length 1, expected struct NoteUpdate with 3 elements"},
        {R"(["a",null,null])", "ok"},
        {R"(["a",null,"x",1])", "invalid length 4, expected fewer elements in array"},
        {R"(["a",5,6,7])", "invalid type: integer `5`, expected a string"},
        {R"(null)", "invalid type: null, expected struct NoteUpdate"},
        {R"(5)", "invalid type: integer `5`, expected struct NoteUpdate"},
        {R"("{}")", "invalid type: string \"{}\", expected struct NoteUpdate"},
        {R"(true)", "invalid type: boolean `true`, expected struct NoteUpdate"},
        {R"(1.5)", "invalid type: floating point `1.5`, expected struct NoteUpdate"},
    };
    for (const auto& c : note) EXPECT_EQ(value_outcome<NoteUpdate>(c.input), c.expected) << c.input;

    const Case search[] = {
        {R"({"query":"abc","extra":1})", "ok"},
        {R"({"Query":"abc"})", "missing field `query`"},
        {R"({"query":"abc","maxTextLength":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"query":"abc","maxTextLength":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"query":"abc","maxTextLength":2.0})", "invalid type: floating point `2.0`, expected u32"},
        {R"({"query":"abc","maxTextLength":"5"})", "invalid type: string \"5\", expected u32"},
        {R"({"query":"abc","offset":null})", "invalid type: null, expected i64"},
        {R"(["abc"])", "invalid length 1, expected struct SearchInput with 3 elements"},
        {R"(["abc",null])", "ok"},
        {R"([])", "invalid length 0, expected struct SearchInput with 3 elements"},
    };
    for (const auto& c : search) EXPECT_EQ(value_outcome<SearchInput>(c.input), c.expected) << c.input;

    const Case entry[] = {
        {R"(["a",true,1])", "invalid length 3, expected fewer elements in array"},
        {R"(["a",5,6])", "invalid type: integer `5`, expected a boolean"},
        {R"({"Path":"a"})", "missing field `IsDir`"},
        {R"({"path":"a","isDir":true})", "missing field `Path`"},
        {R"(["a"])", "invalid length 1, expected struct ListEntry with 2 elements"},
    };
    for (const auto& c : entry) EXPECT_EQ(value_outcome<ListEntry>(c.input), c.expected) << c.input;

    const Case membership[] = {
        {R"([])", "ok"},
        {R"({})", "ok"},
        {R"([[],[],false,0])", "invalid length 4, expected fewer elements in array"},
        {R"({"tags":{}})", "invalid type: map, expected a sequence"},
        {R"({"present":["a",1]})", "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : membership) EXPECT_EQ(value_outcome<Membership>(c.input), c.expected) << c.input;
}

TEST(RecordRead, IntegerAndFloatRanges) {
    const Case cases[] = {
        {R"({"u8":255})", "ok"},
        {R"({"u8":256})", "invalid value: integer `256`, expected u8"},
        {R"({"u8":-1})", "invalid value: integer `-1`, expected u8"},
        {R"({"i32":-2147483648})", "ok"},
        {R"({"i32":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
        {R"({"i32":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"i64":9223372036854775807})", "ok"},
        {R"({"i64":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"i64":2.0})", "invalid type: floating point `2.0`, expected i64"},
        {R"({"i64":"12"})", "invalid type: string \"12\", expected i64"},
        {R"({"u64":18446744073709551615})", "ok"},
        {R"({"u64":18446744073709551616})", "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {R"({"count":-1})", "invalid value: integer `-1`, expected usize"},
        {R"({"count":1.5})", "invalid type: floating point `1.5`, expected usize"},
        {R"({"f64":3})", "ok"},
        {R"({"f64":-3})", "ok"},
        {R"({"f64":"3"})", "invalid type: string \"3\", expected f64"},
        {R"({"f64":null})", "invalid type: null, expected f64"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_outcome<Numbers>(c.input), c.expected) << c.input;
        // The same failure read from text carries a position; its message starts the same.
        auto direct = text_outcome<Numbers>(c.input);
        EXPECT_EQ(direct.substr(0, c.expected.size()), c.expected) << c.input;
    }
    auto n = read_text<Numbers>(R"({"f64":3,"i64":-9223372036854775808,"count":18446744073709551615})");
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->f64, 3.0);
    EXPECT_EQ(n->i64, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(n->count.value, std::numeric_limits<std::uint64_t>::max());
}

TEST(RecordRead, FailureTextsFromTextCarryPositions) {
    const Case cases[] = {
        {R"({"id":"x","id":"y"})", "duplicate field `id` at line 1 column 14"},
        {R"({"id":"a","extra":1})", "unknown field `extra`, expected one of `id`, `color`, `content` at line 1 column 17"},
        {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
        {R"({"color":"r"})", "missing field `id` at line 1 column 13"},
        {"[\"a\"]", "invalid length 1, expected struct NoteUpdate with 3 elements at line 1 column 5"},
        {R"(["a",null,null,1])", "trailing characters at line 1 column 16"},
        {R"(null)", "invalid type: null, expected struct NoteUpdate at line 1 column 4"},
        {R"(x)", "expected value at line 1 column 1"},
        {R"({"id":"a"} x)", "trailing characters at line 1 column 12"},
        // The first failure in text order wins: a wrong type before a syntax failure.
        {R"({"id":5,"color":)", "invalid type: integer `5`, expected a string at line 1 column 7"},
        {R"({"id":"a","color":)", "EOF while parsing a value at line 1 column 18"},
        {R"({"id":"a",)", "EOF while parsing an object at line 1 column 10"},
        {R"({"extra":tru)", "unknown field `extra`, expected one of `id`, `color`, `content` at line 1 column 8"},
        {R"({"id":"a","id":tru)", "duplicate field `id` at line 1 column 14"},
        {R"({"id":tru)", "EOF while parsing a value at line 1 column 9"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_outcome<NoteUpdate>(c.input), c.expected) << c.input;

    // An open record skips unknown keys but their values must still be well-formed.
    EXPECT_EQ(text_outcome<SearchInput>(R"({"query":"a","x":{"y":[1,}})"), "expected value at line 1 column 26");
    EXPECT_EQ(text_outcome<SearchInput>(R"({"query":"a","x":{"y":[1,{}]}})"), "ok");
}

TEST(RecordRead, ValuesLandInTheirFields) {
    auto s = read_text<SearchInput>(R"({"maxTextLength": 10, "query": "caf\u00e9"})");
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(s->query, "caf\xc3\xa9");
    EXPECT_EQ(s->max_text_length, 10u);
    EXPECT_EQ(s->offset, 7);  // member default kept when absent

    auto m = read<Membership>(*parse_value(R"([["b","a","b"],["b","a","b"]])"));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->tags, (std::vector<std::string>{"b", "a", "b"}));
    EXPECT_EQ(m->present, (std::set<std::string>{"a", "b"}));
    EXPECT_FALSE(m->pending);

    auto o = read_text<Outer>(R"({"entry":["a",true],"entries":[{"Path":"b","IsDir":false},["c",true]],"counts":{"x":1,"x":2}})");
    ASSERT_TRUE(o.has_value()) << o.error().message();
    EXPECT_EQ(o->entry.path, "a");
    ASSERT_EQ(o->entries.size(), 2u);
    EXPECT_EQ(o->entries[1].path, "c");
    EXPECT_TRUE(o->entries[1].is_dir);
    EXPECT_EQ(o->counts.at("x"), 2);
}

TEST(RecordRead, PresenceRules) {
    struct PatchCase {
        std::string input;
        Patch<std::string>::State title;
        std::optional<std::uint32_t> size;
        std::string error;
    };
    using S = Patch<std::string>::State;
    const PatchCase cases[] = {
        {R"({"id":"a"})", S::Unchanged, std::nullopt, ""},
        {R"({"id":"a","title":null})", S::Clear, std::nullopt, ""},
        {R"({"id":"a","title":"t","size":3})", S::Set, 3u, ""},
        {R"({"id":"a","size":null})", S::Unchanged, std::nullopt, "invalid type: null, expected u32"},
        {R"({"id":"a","title":5})", S::Unchanged, std::nullopt, "invalid type: integer `5`, expected a string"},
        {R"(["a"])", S::Unchanged, std::nullopt, ""},
        {R"(["a",null])", S::Clear, std::nullopt, ""},
        {R"([])", S::Unchanged, std::nullopt, "invalid length 0, expected struct Patchable with 3 elements"},
    };
    for (const auto& c : cases) {
        auto r = read<Patchable>(*parse_value(c.input));
        if (!c.error.empty()) {
            ASSERT_FALSE(r.has_value()) << c.input;
            EXPECT_EQ(r.error().message(), c.error) << c.input;
            continue;
        }
        ASSERT_TRUE(r.has_value()) << c.input << ": " << r.error().message();
        EXPECT_EQ(r->title.state, c.title) << c.input;
        EXPECT_EQ(r->size, c.size) << c.input;
    }
}

TEST(RecordRead, WrappersAndUnitRecords) {
    auto w = read_text<Wrapper>(R"("inside")");
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->value, "inside");
    EXPECT_EQ(text_outcome<Wrapper>("1"), "invalid type: integer `1`, expected a string at line 1 column 1");
    EXPECT_EQ(text_outcome<Nothing>("null"), "ok");
}

} // namespace
} // namespace merivane::wire::testing
