#include "arm_table_text.hpp"

#include <string_view>

#include "commands/command_table.hpp"

namespace merivane::commands::testing {

namespace {

std::string_view failure_name(Failure failure) {
    switch (failure) {
    case Failure::None: return "no failure";
    case Failure::Error: return "fails with the error record";
    case Failure::Text: return "fails with a text";
    case Failure::UpdateError: return "fails with the update error";
    case Failure::CrashDumpsError: return "fails with the crash-dump error";
    }
    return "fails in an unnamed form";
}

std::string param_text(const Param& p) {
    using S = Param::Source;
    switch (p.source) {
    case S::AppHandle: return "app handle \"" + std::string(p.key) + "\"";
    case S::Webview: return "webview";
    case S::Window: return "window";
    case S::State: return "state \"" + std::string(p.key) + "\" " + std::string(p.state_type);
    case S::Json: return "argument \"" + std::string(p.key) + "\"";
    case S::OptionalJson: return "optional argument \"" + std::string(p.key) + "\"";
    }
    return "unnamed source \"" + std::string(p.key) + "\"";
}

} // namespace

std::string arm_table_text() {
    std::string out;
    for (const auto& entry : command_table()) {
        if (entry.kind != Kind::Async) continue;
        out += std::string(entry.name) + ": " + std::string(failure_name(entry.failure)) + "\n";
        for (const auto& p : entry.params) out += "  " + param_text(p) + "\n";
    }
    return out;
}

} // namespace merivane::commands::testing
