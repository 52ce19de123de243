#pragma once

#include <cstdint>
#include <string>

#include "platform/installer/installer.hpp"
#include "support/result.hpp"

// The error of the preparation, hand-off, commit and installation-result steps: a fixed text,
// an input/output error, the helper's early exit code or an installer error code.
namespace merivane::updater {

struct WindowsUpdateError {
    enum class Kind { message, io, json, uuid, persist, helper_exited, installer } kind = Kind::message;
    std::string text;
    std::uint32_t code = 0;

    static WindowsUpdateError message(std::string text) { return {Kind::message, std::move(text)}; }
    static WindowsUpdateError io(const Error& e) { return {Kind::io, e.render()}; }
    static WindowsUpdateError helper_exited(std::uint32_t code) { return {Kind::helper_exited, {}, code}; }
    static WindowsUpdateError installer(const platform::installer::InstallerError& e) {
        return {Kind::installer, e.detail, e.code};
    }

    // The display text.
    std::string render() const;
    // The display text with the installer's own detail when there is one.
    std::string detailed() const;
};

template <class T = void>
using WinResult = std::expected<T, WindowsUpdateError>;

} // namespace merivane::updater
