#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/json.hpp"
#include "support/json/tape.hpp"
#include "support/result.hpp"

namespace merivane::framework {

// A text parsed once by the wire engine's tape (nesting deeper than the tape's limit is refused
// there, without recursion). The tape refers to the text, so neither moves: always held by pointer.
class ParsedFrame {
public:
    explicit ParsedFrame(std::string text) : text_(std::move(text)), tape_(text_) {}
    ParsedFrame(const ParsedFrame&) = delete;
    ParsedFrame& operator=(const ParsedFrame&) = delete;

    const std::string& text() const { return text_; }
    const wire::Tape& tape() const { return tape_; }

private:
    std::string text_; // declared before the tape, which views it
    wire::Tape tape_;
};

// The "args" value of a call: a node of a parsed frame. Copies share the frame. An absent "args"
// reads as {} (and is not `present()`).
struct JsonArgs {
    std::shared_ptr<const ParsedFrame> frame;
    std::uint32_t index = 0;

    // The whole text is the value. A text that does not parse leaves the tape's Invalid node,
    // which a reader reports with its position.
    static JsonArgs from_text(std::string text);
    // Written as compact JSON, then parsed like any frame.
    static JsonArgs from_json(const Json& value);
    // {} standing for a call without "args".
    static JsonArgs absent();

    const wire::Tape& tape() const { return frame->tape(); }
    const wire::TapeNode& node() const { return frame->tape().nodes()[index]; }
    bool present() const;
    // The value's text as the caller wrote it (blanks inside kept); empty for an Invalid node.
    std::string_view raw() const;
    // The value as a tree, for tests and in-process conveniences; an Invalid part reads as null.
    Json to_json() const;
};

// What a page sends with a call: a JSON value (normally an object keyed by argument name) or
// raw bytes.
using InvokePayload = std::variant<JsonArgs, std::vector<std::uint8_t>>;

// A value already written as compact JSON: it goes into the reply frame as it stands.
struct JsonText {
    std::string text;
    bool operator==(const JsonText&) const = default;
};

// The resolved value of a call: compact JSON, or raw bytes for a command whose answer is binary
// (the page receives a binary message: the call id as 8 bytes big-endian, then the bytes).
struct ReplyValue : JsonText {
    std::optional<std::vector<std::uint8_t>> bytes; // set: a binary reply, `text` unused
    ReplyValue(JsonText json) : JsonText(std::move(json)) {} // NOLINT: a JSON reply converts
    static ReplyValue binary(std::vector<std::uint8_t> body) {
        ReplyValue value(JsonText{});
        value.bytes = std::move(body);
        return value;
    }
    bool operator==(const ReplyValue&) const = default;
};

// A call's rejection: an error with this mark whose text is the value the page receives, compact
// JSON copied as it stands.
inline constexpr ErrorMark kRejectionPayload{"rejection payload"};
Error rejection(std::string json);
// The value a rejection sends: its JSON as it stands; an error not made by `rejection` is sent as
// its text, a JSON string.
std::string rejection_payload(const Error& rejection);

// The single reply of a call: the resolved value, or the rejection.
using InvokeReply = Result<ReplyValue>;

using ReplySink = std::move_only_function<void(InvokeReply)>;

} // namespace merivane::framework
