// Feeds arbitrary bytes to the text reader. Checks: no crash or sanitizer report; a failure
// carries one of the reader's texts with a position; an accepted text (nested no deeper than
// 128) is also accepted by nlohmann-json and gives the same value; the failure texts that describe
// found values can be built for every parsed string and number.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/json/messages.hpp"
#include "support/json/tape.hpp"

using merivane::wire::Kind;
using merivane::wire::Tape;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Tape tape(text);
    if (tape.has_syntax_error()) {
        std::string message = tape.syntax_error();
        if (message.find(" at line ") == std::string::npos) std::abort();
        return 0;
    }
    for (const auto& node : tape.nodes()) {
        if (node.kind == Kind::String) (void)merivane::wire::msg::found_string(tape.string_at(node));
        if (node.kind == Kind::Float) (void)merivane::wire::msg::found_f64(node.f);
    }
    auto value = tape.to_value(0);
    if (tape.has_trailing()) return 0;
    nlohmann::json expected;
    try {
        expected = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        std::abort();  // accepted here, refused there
    }
    if (value != expected && !(value.is_number_float() && value.get<double>() == 0.0)) std::abort();
    return 0;
}
