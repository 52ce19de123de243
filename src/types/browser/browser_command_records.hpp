/*
 * Pairs plain structs and enums with descriptors that give them their JSON names and their place
 * in the printed catalogue. The records in `types` hold the data, and the descriptors in `wire`
 * tie each key to a member pointer or each variant name to an enumerator. A change to a record
 * therefore needs a matching change in its descriptor further down.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/json/wire.hpp"
#include "types/browser/browser_records.hpp"

// The browser area's command argument and result records.
// A descriptor's `line` is where the printed catalogue places its type.
namespace merivane::types::args {

// An offset still to be resolved against the window named by `window_label`, not a finished screen
// position: the window may move while the command waits in the queue.
struct BrowserPositionAnchor {
    std::string window_label;
    double x = 0;
    double y = 0;
};

enum class ActiveContextTransitionReason { SetActive, SwitchActive, Leave, Remove };
// Either id may be empty, but `reason` is required on the wire. Its default `SetActive` is also a
// real reason, so a writer must set it for the other transitions.
struct ActiveContextTransition {
    std::optional<std::string> previous_context_id;
    std::optional<std::string> next_context_id;
    ActiveContextTransitionReason reason = ActiveContextTransitionReason::SetActive;
};

} // namespace merivane::types::args

namespace merivane::types {

struct PasswordOperationResult {
    // `Success` is the enumerator with value 0, so this initializer is what keeps an unfilled
    // result from reading as a success.
    PasswordOperationStatus status = PasswordOperationStatus::Unknown;
    std::uint32_t raw_status = 0;
    bool accepted = false;
};

// `Success` means the request reached the extension registry, not that its effect has been seen.
enum class ExtensionOpStatus { Success, UnknownId, BlockedByPolicy, NoRegistry, InternalError };
enum class ExtensionActionResult { None, Popup, Clicked };

} // namespace merivane::types

namespace merivane::wire {
// Descriptors below that name no module take this one, and camel case holds for the whole group:
// `previous_context_id` becomes `previousContextId`.
MERIVANE_DESCRIBE_DEFAULTS("plugins::browser::active_context", Rename::CamelCase);
MERIVANE_DESCRIBE(types::args::BrowserPositionAnchor) {
    static constexpr int line = 89;
    static constexpr std::string_view module = "plugins::browser::geometry";
    static constexpr std::string_view doc =
        " Логическое смещение от клиентской области. Разрешать в UI-потоке, уже после задержек IPC и очереди.";
    static constexpr auto fields = wire::fields(
        required("window_label", &T::window_label),
        required("x", &T::x),
        required("y", &T::y));
};

MERIVANE_DESCRIBE(types::args::ActiveContextTransitionReason) {
    static constexpr int line = 192;
    static constexpr auto variants = wire::variants(
        unit("SetActive", E::SetActive),
        unit("SwitchActive", E::SwitchActive),
        unit("Leave", E::Leave),
        unit("Remove", E::Remove));
};
MERIVANE_DESCRIBE(types::args::ActiveContextTransition) {
    static constexpr int line = 201;
    static constexpr auto fields = wire::fields(
        optional("previous_context_id", &T::previous_context_id),
        optional("next_context_id", &T::next_context_id),
        required("reason", &T::reason));
};
MERIVANE_DESCRIBE(types::ExtensionOpStatus) {
    static constexpr int line = 173;
    static constexpr std::string_view module = "plugins::browser::extensions::types";
    static constexpr auto variants = wire::variants(
        unit("Success", E::Success).doc(" Запрос успешно передан в реестр расширений."),
        unit("UnknownId", E::UnknownId).doc(" Расширение с указанным id не найдено."),
        unit("BlockedByPolicy", E::BlockedByPolicy).doc(" Операция запрещена корпоративной политикой."),
        unit("NoRegistry", E::NoRegistry).doc(" Реестр расширений ещё не привязан к профилю."),
        unit("InternalError", E::InternalError).doc(" Внутренняя ошибка."));
};
MERIVANE_DESCRIBE(types::ExtensionActionResult) {
    static constexpr int line = 183;
    static constexpr std::string_view module = "plugins::browser::extensions::types";
    static constexpr auto variants = wire::variants(
        unit("None", E::None),
        unit("Popup", E::Popup),
        unit("Clicked", E::Clicked));
};
MERIVANE_DESCRIBE(types::PasswordOperationResult) {
    static constexpr int line = 284;
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto fields = wire::fields(
        required("status", &T::status),
        required("raw_status", &T::raw_status),
        required("accepted", &T::accepted));
};

} // namespace merivane::wire
