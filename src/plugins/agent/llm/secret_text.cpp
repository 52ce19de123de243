/*
 * Masks the key by resuming each search after the inserted stars, so replacement text is never
 * matched again.
 */
#include "plugins/agent/llm/secret_text.hpp"

namespace merivane::agent::llm {

std::string redact_secret(std::string text, const SecretText& secret) {
    const std::string_view key = secret.view();
    // An empty key matches everywhere, so the loop below would never end.
    if (key.empty()) return text;
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 3)) text.replace(at, key.size(), "***");
    return text;
}

} // namespace merivane::agent::llm
