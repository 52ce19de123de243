#include <cstdio>
#include <string>

#include "commands/event_list.hpp"

// Prints each event's windows, one line per event in registration order ("<name>: every window" or
// "<name>: window <label>"); scripts/refresh-catalogue keeps its golden file.
int main() {
    std::string text;
    for (const auto& event : merivane::commands::event_list()) {
        text += std::string(event.name) + ": ";
        text += event.target.empty() ? std::string("every window") : "window " + std::string(event.target);
        text += '\n';
    }
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
