#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

// What the system says about a sending application's icon: its registration under the classes
// root ("AppUserModelId\<id>", string value "IconUri"), the expansion of environment variables
// in a registered value, and the resolution of an indirect resource string ("@{source?resource}").
//
// Linux stand-in: the registrations and the indirect strings are tables in memory that tests
// fill; environment variables are the process's. Thread-safe.
namespace merivane::platform::toasts {

struct RegisteredString {
    std::string value;
    bool expandable = false; // of the expandable string type
};

// "%NAME%" replaced by the variable's value (unknown names stay); an error when the result needs
// more than 260 UTF-16 units with its terminating NUL.
Result<std::string> expand_environment_strings(std::string_view text);

// The registrations and indirect strings of this machine. One per application, made by the
// install of the area that uses it; tests make their own.
class AppIcons {
public:
    // The "IconUri" value of the app's registration; none when the key or the value is missing.
    Result<std::optional<RegisteredString>> app_icon_uri(std::string_view app_user_model_id) const;
    // The text an indirect string stands for, at most 259 UTF-16 units.
    Result<std::string> load_indirect_string(std::string_view indirect) const;

    // Stand-in, played by tests.
    // Registers (or, with none, removes) the app's "IconUri" value.
    void register_icon_uri(std::string app_user_model_id, std::optional<RegisteredString> value);
    // Later reads of registrations fail with `description` (none: they succeed again).
    void fail_icon_uri_reads(std::optional<std::string> description);
    // What `indirect` resolves to (none: it is not resolved).
    void set_indirect_string(std::string indirect, std::optional<std::string> resolved);

private:
    mutable std::mutex mutex_;
    std::map<std::string, RegisteredString, std::less<>> icon_uris_;
    std::optional<std::string> failure_;
    std::map<std::string, std::string, std::less<>> indirect_;
};

} // namespace merivane::platform::toasts
