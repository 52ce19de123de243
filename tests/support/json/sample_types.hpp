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
using namespace testing;

template <>
struct Describe<NoteUpdate> {
    static constexpr std::string_view name = "NoteUpdate";
    static constexpr bool closed = true;
    static constexpr auto fields = std::tuple{
        required("id", &NoteUpdate::id),
        optional("color", &NoteUpdate::color),
        optional("content", &NoteUpdate::content),
    };
};
template <>
struct Describe<SearchInput> {
    static constexpr std::string_view name = "SearchInput";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{
        required("query", &SearchInput::query).doc("What to look for"),
        optional("max_text_length", &SearchInput::max_text_length),
        defaulted("offset", &SearchInput::offset),
    };
};
template <>
struct Describe<ListEntry> {
    static constexpr std::string_view name = "ListEntry";
    static constexpr auto fields = std::tuple{
        required("Path", &ListEntry::path),
        required("IsDir", &ListEntry::is_dir),
    };
};
template <>
struct Describe<Membership> {
    static constexpr std::string_view name = "Membership";
    static constexpr auto fields = std::tuple{
        defaulted("tags", &Membership::tags),
        defaulted("present", &Membership::present),
        defaulted("pending", &Membership::pending),
    };
};
template <>
struct Describe<Numbers> {
    static constexpr std::string_view name = "Numbers";
    static constexpr auto fields = std::tuple{
        defaulted("u8", &Numbers::u8),       defaulted("i32", &Numbers::i32),
        defaulted("u32", &Numbers::u32),     defaulted("i64", &Numbers::i64),
        defaulted("u64", &Numbers::u64),     defaulted("count", &Numbers::count),
        defaulted("f64", &Numbers::f64),
    };
};
template <>
struct Describe<Patchable> {
    static constexpr std::string_view name = "Patchable";
    static constexpr auto fields = std::tuple{
        required("id", &Patchable::id),
        three_state("title", &Patchable::title),
        present("size", &Patchable::size).omitted_when_empty(),
    };
};
template <>
struct Describe<Side> {
    static constexpr std::string_view name = "Side";
    static constexpr auto rename = Rename::LowerCase;
    static constexpr auto variants = std::array{
        unit("Fullscreen", Side::Fullscreen),
        unit("Left", Side::Left),
        unit("Right", Side::Right),
    };
};
template <>
struct Describe<Kind2> {
    static constexpr std::string_view name = "Kind2";
    static constexpr auto variants = std::array{unit("External", Kind2::External), unit("Telegram", Kind2::Telegram)};
};
template <>
struct Describe<Lone> {
    static constexpr std::string_view name = "Lone";
    static constexpr auto rename = Rename::KebabCase;
    static constexpr auto variants = std::array{unit("MessengerAvatar", Lone::MessengerAvatar)};
};
template <>
struct Describe<Holder> {
    static constexpr std::string_view name = "Holder";
    static constexpr auto fields = std::tuple{
        required("side", &Holder::side),
        optional("other", &Holder::other),
        defaulted("sides", &Holder::sides),
        defaulted("extra", &Holder::extra),
    };
};
template <>
struct Describe<GetChats> {
    static constexpr std::string_view name = "GetChats";
    static constexpr auto fields = std::tuple{required("ids", &GetChats::ids)};
};
template <>
struct Describe<SetTheme> {
    static constexpr std::string_view name = "SetTheme";
    static constexpr auto fields = std::tuple{required("theme", &SetTheme::theme)};
};
template <>
struct Describe<Probe> {
    static constexpr std::string_view name = "Probe";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto encoding = internally_tagged("type");
    static constexpr auto variants = std::tuple{
        record_variant<0>("GetChats"),
        record_variant<1>("SetTheme"),
        unit_variant<2>("Ready"),
    };
};
template <>
struct Describe<Update> {
    static constexpr std::string_view name = "Update";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{
        required("key", &Update::key),
        optional("message_id", &Update::message_id),
    };
};
template <>
struct Describe<Event> {
    static constexpr std::string_view name = "Event";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto encoding = adjacently_tagged("event", "data");
    static constexpr auto variants = std::tuple{
        unit_variant<0>("Ready"),
        newtype_variant<1>("UpdateNotification"),
        newtype_variant<2>("Count"),
    };
};
template <>
struct Describe<ClosedEvent> {
    static constexpr std::string_view name = "ClosedEvent";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto encoding = adjacently_tagged("name", "args", true);
    static constexpr auto variants = std::tuple{
        unit_variant<0>("Ready"),
        newtype_variant<1>("Update"),
    };
};
template <>
struct Describe<ColorInput> {
    static constexpr std::string_view name = "ColorInput";
    static constexpr auto encoding = untagged();
    static constexpr auto variants = std::tuple{newtype_variant<0>("Number"), newtype_variant<1>("Text")};
};
template <>
struct Describe<Rect> {
    static constexpr std::string_view name = "Rect";
    static constexpr auto fields = std::tuple{required("w", &Rect::w), required("h", &Rect::h)};
};
template <>
struct Describe<Shape> {
    static constexpr std::string_view name = "Shape";
    static constexpr auto rename = Rename::LowerCase;
    static constexpr auto variants = std::tuple{
        newtype_variant<0>("Circle"),
        record_variant<1>("Rect"),
        unit_variant<2>("Empty"),
    };
};
template <>
struct Describe<Wrapper> {
    static constexpr std::string_view name = "Wrapper";
    static constexpr auto inner = &Wrapper::value;
};
template <>
struct Describe<Nothing> {
    static constexpr std::string_view name = "Nothing";
    static constexpr bool unit_record = true;
};
template <>
struct Describe<Outer> {
    static constexpr std::string_view name = "Outer";
    static constexpr auto fields = std::tuple{
        required("entry", &Outer::entry),
        defaulted("entries", &Outer::entries),
        defaulted("counts", &Outer::counts),
        optional("probe", &Outer::probe),
    };
};

} // namespace merivane::wire
