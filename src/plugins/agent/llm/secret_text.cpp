#include "plugins/agent/llm/secret_text.hpp"

#include <openssl/crypto.h>

namespace merivane::agent::llm {

void wipe_text(std::string& text) {
    if (text.capacity() > 0) OPENSSL_cleanse(text.data(), text.capacity());
    text.clear();
}

void SecretText::wipe() { wipe_text(text_); }

std::string redact_secret(std::string text, const SecretText& secret) {
    const std::string& key = secret.reveal();
    if (key.empty()) return text;
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 3)) text.replace(at, key.size(), "***");
    return text;
}

} // namespace merivane::agent::llm
