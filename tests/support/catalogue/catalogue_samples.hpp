#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/json/wire.hpp"

// Small described types that exercise the catalogue: a list of records, a type that contains
// itself through lists and maps, the field flags, and two types that claim one identity.
namespace merivane::catalogue::testing {

struct Drive {
    std::string mount_path;
    std::string name;
    bool is_removable = false;
};
struct DriveList {
    std::vector<Drive> drives;
};

struct Tree;
struct Leaf {
    std::string label;
};
struct Branch {
    std::vector<Tree> children;
    std::map<std::string, Tree> named;
};
struct Tree : std::variant<Leaf, Branch> {
    using std::variant<Leaf, Branch>::variant;
};

struct Flags {
    std::optional<std::string> skipped_and_defaulted;  // default + skip, no override: nullable, not optional
    std::optional<std::string> overridden_only;         // override alone: not optional
    std::optional<std::uint32_t> left_out;              // override + default + skip: optional, plain
    wire::Patch<std::string> cleared;                   // optional and nullable
    std::optional<std::string> nullable;                // always present, may be null
    std::string peer_id;                                // explicit wire name
};

struct Peer {
    std::string peer_id;
};
struct Ids {
    std::vector<std::string> ids;
};
struct Request : std::variant<std::monostate, Peer, Ids> {
    using std::variant<std::monostate, Peer, Ids>::variant;
};

struct First {};
struct Second {};

// A field under its own key, and fields shown as the bindings' number.
struct Gauge {
    std::string item_type;                // declared item_type, written "type"
    std::optional<double> ratio;          // nullable number, always written
    double weight = 0;                    // number
    std::optional<std::uint32_t> trimmed;  // number, left out when none: optional
};

// Variants whose fields follow the enum's rule unless their record has a rule of its own.
struct PlainHit {
    std::string hit_id;
    std::optional<std::string> avatar_url;
};
struct KebabHit {
    std::string hit_id;
};
struct Hit : std::variant<PlainHit, KebabHit> {
    using std::variant<PlainHit, KebabHit>::variant;
};
struct HitByName : std::variant<PlainHit, KebabHit> {
    using std::variant<PlainHit, KebabHit>::variant;
};

} // namespace merivane::catalogue::testing

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("tests::hit");
MERIVANE_DESCRIBE(catalogue::testing::Drive) {
    static constexpr std::string_view module = "tests::disk";
    static constexpr auto fields = wire::fields(required("mount_path", &T::mount_path), required("name", &T::name),
                                                required("is_removable", &T::is_removable));
};
MERIVANE_DESCRIBE(catalogue::testing::DriveList) {
    static constexpr std::string_view module = "tests::disk";
    static constexpr auto fields = wire::fields(required("drives", &T::drives));
};
MERIVANE_DESCRIBE(catalogue::testing::Leaf) {
    static constexpr std::string_view module = "tests::tree";
    static constexpr auto fields = wire::fields(required("label", &T::label));
};
MERIVANE_DESCRIBE(catalogue::testing::Branch) {
    static constexpr std::string_view module = "tests::tree";
    static constexpr auto fields = wire::fields(required("children", &T::children), required("named", &T::named));
};
MERIVANE_DESCRIBE(catalogue::testing::Tree) {
    static constexpr std::string_view module = "tests::tree";
    static constexpr auto variants = wire::variants(record_variant<0>("Leaf"), record_variant<1>("Branch"));
};
MERIVANE_DESCRIBE(catalogue::testing::Flags) {
    static constexpr std::string_view module = "tests::flags";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        defaulted("skipped_and_defaulted", &T::skipped_and_defaulted).omitted_when_empty(),
        optional("overridden_only", &T::overridden_only).type_override(),
        present("left_out", &T::left_out).omitted_when_empty().type_override().custom_reader(),
        three_state("cleared", &T::cleared).omitted_when_empty().type_override(),
        optional("nullable", &T::nullable),
        required("peer", &T::peer_id).wire_key().doc("The peer"));
};
MERIVANE_DESCRIBE(catalogue::testing::Peer) {
    static constexpr std::string_view module = "tests::request";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("peer_id", &T::peer_id));
};
MERIVANE_DESCRIBE(catalogue::testing::Ids) {
    static constexpr std::string_view module = "tests::request";
    static constexpr auto fields = wire::fields(required("ids", &T::ids));
};
MERIVANE_DESCRIBE(catalogue::testing::Request) {
    static constexpr std::string_view module = "tests::request";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto encoding = internally_tagged("type");
    static constexpr auto variants = wire::variants(unit_variant<0>("GetMe"), record_variant<1>("OpenChat"),
                                                    record_variant<2>("GetChats"));
};
MERIVANE_DESCRIBE_AS(catalogue::testing::First, "Twin") {
    static constexpr std::string_view module = "tests::twins";
    static constexpr bool unit_record = true;
};
MERIVANE_DESCRIBE_AS(catalogue::testing::Second, "Twin") {
    static constexpr std::string_view module = "tests::twins";
    static constexpr bool unit_record = true;
};
MERIVANE_DESCRIBE(catalogue::testing::Gauge) {
    static constexpr std::string_view module = "tests::gauge";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("item_type", &T::item_type).wire_name("type"),
        optional("ratio", &T::ratio).shown_as(page_number.or_null()),
        required("weight", &T::weight).shown_as(page_number),
        defaulted("trimmed", &T::trimmed).omitted_when_empty().shown_as(page_number));
};
MERIVANE_DESCRIBE_AS(catalogue::testing::PlainHit, "Hit::Plain") {
    static constexpr auto fields = wire::fields(required("hit_id", &T::hit_id), optional("avatar_url", &T::avatar_url));
};
MERIVANE_DESCRIBE_AS(catalogue::testing::KebabHit, "Hit::Kebab") {
    static constexpr auto rename = Rename::KebabCase;
    static constexpr auto fields = wire::fields(required("hit_id", &T::hit_id));
};
MERIVANE_DESCRIBE(catalogue::testing::Hit) {
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto rename_fields = Rename::CamelCase;
    static constexpr auto encoding = internally_tagged("kind");
    static constexpr auto variants = wire::variants(record_variant<0>("PlainHit"), record_variant<1>("KebabHit"));
};
MERIVANE_DESCRIBE(catalogue::testing::HitByName) {
    static constexpr auto rename_fields = Rename::CamelCase;
    static constexpr auto variants = wire::variants(record_variant<0>("PlainHit"), record_variant<1>("KebabHit"));
};
} // namespace merivane::wire
