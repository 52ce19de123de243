/*
 * Translates error and status kinds to wire names and marked errors, and marked errors back to
 * kinds. The enum value is the index into the tables, so their order must follow the enums: error
 * value 3 gives "not_installed" and the mark made from it.
 */
#include "updater/update_types.hpp"

#include <array>

namespace merivane::updater {

namespace {

constexpr std::array<std::string_view, 14> kErrorNames = {
    "unavailable",  "forbidden", "busy",         "not_installed",          "network",        "invalid_artifact",
    "preparation",  "shutdown",  "installation", "installation_cancelled", "installer_busy", "installation_blocked",
    "reboot_required", "reboot_unconfirmed"};
// One mark per kind, in the kinds' order.
const std::array<ErrorMark, 14> kErrorMarks = {
    ErrorMark{kErrorNames[0]},  ErrorMark{kErrorNames[1]},  ErrorMark{kErrorNames[2]},  ErrorMark{kErrorNames[3]},
    ErrorMark{kErrorNames[4]},  ErrorMark{kErrorNames[5]},  ErrorMark{kErrorNames[6]},  ErrorMark{kErrorNames[7]},
    ErrorMark{kErrorNames[8]},  ErrorMark{kErrorNames[9]},  ErrorMark{kErrorNames[10]}, ErrorMark{kErrorNames[11]},
    ErrorMark{kErrorNames[12]}, ErrorMark{kErrorNames[13]}};
constexpr std::array<std::string_view, 7> kStatusNames = {"idle",      "checking", "available", "downloading",
                                                          "preparing", "ready",    "installing"};

} // namespace

// at() throws std::out_of_range for a value beyond the table, so a new kind needs its entry in
// both error tables.
std::string_view update_error_name(UpdateError error) { return kErrorNames.at(static_cast<std::size_t>(error)); }
const ErrorMark& update_error_mark(UpdateError kind) { return kErrorMarks.at(static_cast<std::size_t>(kind)); }

Error update_error(UpdateError kind) { return Error::marked(update_error_mark(kind), Error(std::string(update_error_name(kind)))); }

// Compares the mark's address, not its text, so a mark defined elsewhere with an equal name gives
// no kind; a null mark matches nothing.
std::optional<UpdateError> update_error_kind(const Error& error) {
    const ErrorMark* mark = error.find_mark();
    for (std::size_t i = 0; i < kErrorMarks.size(); ++i)
        if (mark == &kErrorMarks[i]) return static_cast<UpdateError>(i);
    return std::nullopt;
}

std::string_view update_status_name(UpdateStatus status) { return kStatusNames.at(static_cast<std::size_t>(status)); }

// An empty optional equals neither kind and gives false.
bool is_reboot_kind(std::optional<UpdateError> error) {
    return error == UpdateError::RebootRequired || error == UpdateError::RebootUnconfirmed;
}

} // namespace merivane::updater
