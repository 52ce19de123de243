#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "support/json/wire.hpp"

// Records and enums shaped like the program's own, used to exercise the generic engine.
namespace merivane::wire::testing {

struct NoteUpdate {
    std::string id;
    std::optional<std::string> color;
    std::optional<std::string> content;
};

struct SearchInput {
    std::string query;
    std::optional<std::uint32_t> max_text_length;
    std::int64_t offset = 7;
};

struct ListEntry {
    std::string path;
    bool is_dir = false;
};

struct Membership {
    std::vector<std::string> tags;
    std::set<std::string> present;
    bool pending = false;
};

struct Numbers {
    std::uint8_t u8 = 0;
    std::int32_t i32 = 0;
    std::uint32_t u32 = 0;
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    Usize count;
    double f64 = 0;
};

struct Patchable {
    std::string id;
    Patch<std::string> title;
    std::optional<std::uint32_t> size;
};

enum class Side { Fullscreen, Left, Right };
enum class Kind2 { External, Telegram };
enum class Lone { MessengerAvatar };

struct Holder {
    Side side = Side::Left;
    std::optional<Side> other;
    std::vector<Side> sides;
    JsonValue extra;
};

// Internally tagged, camelCase wire names.
struct GetChats {
    std::vector<std::string> ids;
};
struct SetTheme {
    std::string theme;
};
struct Ready {};
struct Probe : std::variant<GetChats, SetTheme, Ready> {
    using variant::variant;
};

// Adjacently tagged.
struct Update {
    std::string key;
    std::optional<std::int64_t> message_id;
};
struct Event : std::variant<Ready, Update, std::int64_t> {
    using variant::variant;
};
struct ClosedEvent : std::variant<Ready, Update> {
    using variant::variant;
};

// Untagged.
struct ColorInput : std::variant<double, std::string> {
    using variant::variant;
};

// External with content.
struct Rect {
    double w = 0;
    double h = 0;
};
struct Shape : std::variant<double, Rect, Ready> {
    using variant::variant;
};

struct Wrapper {
    std::string value;
};
struct Nothing {};

struct Outer {
    ListEntry entry;
    std::vector<ListEntry> entries;
    std::map<std::string, std::int64_t> counts;
    std::optional<Probe> probe;
};

} // namespace merivane::wire::testing

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("tests::support::json::sample_types");
using namespace testing;

MERIVANE_DESCRIBE(NoteUpdate) {
    static constexpr bool closed = true;
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        optional("color", &T::color),
        optional("content", &T::content));
};
MERIVANE_DESCRIBE(SearchInput) {
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("query", &T::query).doc("What to look for"),
        optional("max_text_length", &T::max_text_length),
        defaulted("offset", &T::offset));
};
MERIVANE_DESCRIBE(ListEntry) {
    static constexpr auto fields = wire::fields(required("Path", &T::path), required("IsDir", &T::is_dir));
};
MERIVANE_DESCRIBE(Membership) {
    static constexpr auto fields = wire::fields(
        defaulted("tags", &T::tags),
        defaulted("present", &T::present),
        defaulted("pending", &T::pending));
};
MERIVANE_DESCRIBE(Numbers) {
    static constexpr auto fields = wire::fields(
        defaulted("u8", &T::u8),
        defaulted("i32", &T::i32),
        defaulted("u32", &T::u32),
        defaulted("i64", &T::i64),
        defaulted("u64", &T::u64),
        defaulted("count", &T::count),
        defaulted("f64", &T::f64));
};
MERIVANE_DESCRIBE(Patchable) {
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        three_state("title", &T::title),
        present("size", &T::size).omitted_when_empty());
};
MERIVANE_DESCRIBE(Side) {
    static constexpr auto rename = Rename::LowerCase;
    static constexpr auto variants = wire::variants(
        unit("Fullscreen", E::Fullscreen),
        unit("Left", E::Left),
        unit("Right", E::Right));
};
MERIVANE_DESCRIBE(Kind2) {
    static constexpr auto variants = wire::variants(unit("External", E::External), unit("Telegram", E::Telegram));
};
MERIVANE_DESCRIBE(Lone) {
    static constexpr auto rename = Rename::KebabCase;
    static constexpr auto variants = wire::variants(unit("MessengerAvatar", E::MessengerAvatar));
};
MERIVANE_DESCRIBE(Holder) {
    static constexpr auto fields = wire::fields(
        required("side", &T::side),
        optional("other", &T::other),
        defaulted("sides", &T::sides),
        defaulted("extra", &T::extra));
};
MERIVANE_DESCRIBE(GetChats) {
    static constexpr auto fields = wire::fields(required("ids", &T::ids));
};
MERIVANE_DESCRIBE(SetTheme) {
    static constexpr auto fields = wire::fields(required("theme", &T::theme));
};
MERIVANE_DESCRIBE(Probe) {
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto encoding = internally_tagged("type");
    static constexpr auto variants = wire::variants(
        record_variant<0>("GetChats"),
        record_variant<1>("SetTheme"),
        unit_variant<2>("Ready"));
};
MERIVANE_DESCRIBE(Update) {
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("key", &T::key), optional("message_id", &T::message_id));
};
MERIVANE_DESCRIBE(Event) {
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto encoding = adjacently_tagged("event", "data");
    static constexpr auto variants = wire::variants(
        unit_variant<0>("Ready"),
        newtype_variant<1>("UpdateNotification"),
        newtype_variant<2>("Count"));
};
MERIVANE_DESCRIBE(ClosedEvent) {
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto encoding = adjacently_tagged("name", "args", true);
    static constexpr auto variants = wire::variants(unit_variant<0>("Ready"), newtype_variant<1>("Update"));
};
MERIVANE_DESCRIBE(ColorInput) {
    static constexpr auto encoding = untagged();
    static constexpr auto variants = wire::variants(newtype_variant<0>("Number"), newtype_variant<1>("Text"));
};
MERIVANE_DESCRIBE(Rect) {
    static constexpr auto fields = wire::fields(required("w", &T::w), required("h", &T::h));
};
MERIVANE_DESCRIBE(Shape) {
    static constexpr auto rename = Rename::LowerCase;
    static constexpr auto variants = wire::variants(
        newtype_variant<0>("Circle"),
        record_variant<1>("Rect"),
        unit_variant<2>("Empty"));
};
MERIVANE_DESCRIBE(Wrapper) {
    static constexpr auto inner = &T::value;
};
MERIVANE_DESCRIBE(Nothing) {
    static constexpr bool unit_record = true;
};
MERIVANE_DESCRIBE(Outer) {
    static constexpr auto fields = wire::fields(
        required("entry", &T::entry),
        defaulted("entries", &T::entries),
        defaulted("counts", &T::counts),
        optional("probe", &T::probe));
};

} // namespace merivane::wire
