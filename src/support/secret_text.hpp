#pragma once

#include <string>
#include <string_view>
#include <utility>

// A secret held in memory: every copy overwrites its characters, then its whole buffer, with zero
// bytes when it is released or replaced. Never formatted or logged; `view` is for the one place
// that must hand it on (a header, the child's environment).
namespace merivane {

class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string text) : text_(std::move(text)) {}
    SecretText(const SecretText& other) : text_(other.text_) {}
    SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
    SecretText& operator=(const SecretText& other) {
        if (this != &other) {
            wipe();
            text_ = other.text_;
        }
        return *this;
    }
    SecretText& operator=(SecretText&& other) noexcept {
        if (this != &other) {
            wipe();
            text_ = std::move(other.text_);
            other.wipe();
        }
        return *this;
    }
    ~SecretText() { wipe(); }

    std::string_view view() const { return text_; }
    bool empty() const { return text_.empty(); }
    bool operator==(const SecretText& other) const { return text_ == other.text_; }

    // Zeroes the characters, then the whole buffer, and empties the text.
    void wipe() noexcept;

private:
    std::string text_;
};

// Overwrites the string's characters, then its whole buffer, with zero bytes and empties it.
void wipe_text(std::string& text) noexcept;

} // namespace merivane
