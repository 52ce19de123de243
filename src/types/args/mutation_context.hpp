#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json/wire.hpp"
#include "types/args/mutation_fields.hpp"

// Arguments of the shared one-identifier mutations, the context, browser profile, tutorial,
// statistics consent and search history mutations, and of the mutation that takes none. Every
// record refuses keys it does not know.
namespace merivane::types::args {

// One row; the mutation's name fixes the table.
struct IdMutationArgs {
    std::string id;
};

struct ContextIdMutationArgs {
    std::string context_id;
};

// No fields: read from {} or [] only.
struct EmptyMutationArgs {};

struct CefProfileCreateArgs {
    std::string id;
    std::string name;
};

struct CefProfileUpdateArgs {
    std::string id;
    std::string name;
};

struct ContextCreateArgs {
    std::string id;
    std::string title;
    std::string color;
    std::optional<std::string> description;
    std::optional<bool> archived;
    std::optional<std::string> cef_profile_id;
};

// None leaves a property unchanged.
struct ContextUpdateArgs {
    std::string id;
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> color;
};

struct ContextSwitchActiveArgs {
    std::string from_context_id;
    std::string to_context_id;
};

struct TutorialStepCompletionArgs {
    std::string step_key;
    std::int32_t revision = 0;
};

// `expected_owner_id` in the owner records: the owner the page believes is current; none is the
// anonymous owner. The key is required even so.
struct TutorialCompleteStepsArgs {
    std::optional<std::string> expected_owner_id;
    std::vector<TutorialStepCompletionArgs> steps;
};

struct TutorialSetEnabledArgs {
    std::optional<std::string> expected_owner_id;
    bool enabled = false;
};

struct TutorialResetArgs {
    std::optional<std::string> expected_owner_id;
};

struct StatisticsConsentSetArgs {
    std::optional<std::string> expected_owner_id;
    bool granted = false;
};

struct SearchQueryHistoryRecordArgs {
    std::string id;
    std::string context_id;
    std::string query;
};

} // namespace merivane::types::args

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("plugins::db::types::mutation", Rename::CamelCase);
MERIVANE_DESCRIBE(types::args::IdMutationArgs) {
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(required("id", &T::id));
};

MERIVANE_DESCRIBE(types::args::ContextIdMutationArgs) {
    static constexpr int line = 103;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(required("context_id", &T::context_id));
};

MERIVANE_DESCRIBE(types::args::EmptyMutationArgs) {
    static constexpr int line = 110;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields();
};

MERIVANE_DESCRIBE(types::args::CefProfileCreateArgs) {
    static constexpr int line = 117;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(required("id", &T::id), required("name", &T::name));
};

MERIVANE_DESCRIBE(types::args::CefProfileUpdateArgs) {
    static constexpr int line = 124;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(required("id", &T::id), required("name", &T::name));
};

MERIVANE_DESCRIBE(types::args::ContextCreateArgs) {
    static constexpr int line = 131;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("id", &T::id),
        required("title", &T::title),
        required("color", &T::color),
        present("description", &T::description),
        present("archived", &T::archived),
        present("cef_profile_id", &T::cef_profile_id));
};

MERIVANE_DESCRIBE(types::args::ContextUpdateArgs) {
    static constexpr int line = 144;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("id", &T::id),
        present("title", &T::title),
        present("description", &T::description),
        present("color", &T::color));
};

MERIVANE_DESCRIBE(types::args::ContextSwitchActiveArgs) {
    static constexpr int line = 155;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("from_context_id", &T::from_context_id),
        required("to_context_id", &T::to_context_id));
};

MERIVANE_DESCRIBE(types::args::TutorialStepCompletionArgs) {
    static constexpr int line = 164;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(required("step_key", &T::step_key), required("revision", &T::revision));
};

MERIVANE_DESCRIBE(types::args::TutorialCompleteStepsArgs) {
    static constexpr int line = 171;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("expected_owner_id", &T::expected_owner_id),
        required("steps", &T::steps));
};

MERIVANE_DESCRIBE(types::args::TutorialSetEnabledArgs) {
    static constexpr int line = 180;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("expected_owner_id", &T::expected_owner_id),
        required("enabled", &T::enabled));
};

MERIVANE_DESCRIBE(types::args::TutorialResetArgs) {
    static constexpr int line = 189;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(required("expected_owner_id", &T::expected_owner_id));
};

MERIVANE_DESCRIBE(types::args::StatisticsConsentSetArgs) {
    static constexpr int line = 196;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("expected_owner_id", &T::expected_owner_id),
        required("granted", &T::granted));
};

MERIVANE_DESCRIBE(types::args::SearchQueryHistoryRecordArgs) {
    static constexpr int line = 205;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("id", &T::id),
        required("context_id", &T::context_id),
        required("query", &T::query));
};

} // namespace merivane::wire
