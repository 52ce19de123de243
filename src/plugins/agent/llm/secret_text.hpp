#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace merivane::agent::llm {

// A secret held as text (an API key): its bytes are overwritten with zeros when it is destroyed
// or replaced. Never formatted: the only way out is `reveal()`, for the Authorization header.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string text) : text_(std::move(text)) {}
    SecretText(const SecretText& other) : text_(other.text_) {}
    SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
    SecretText& operator=(SecretText other) noexcept {
        wipe();
        text_.swap(other.text_);
        return *this;
    }
    ~SecretText() { wipe(); }

    const std::string& reveal() const { return text_; }
    bool empty() const { return text_.empty(); }

private:
    void wipe();
    std::string text_;
};

// Overwrites the string's bytes (and its spare capacity) with zeros and empties it.
void wipe_text(std::string& text);

// `text` with every occurrence of the secret replaced by "***" (nothing to replace for an
// empty secret).
std::string redact_secret(std::string text, const SecretText& secret);

} // namespace merivane::agent::llm
