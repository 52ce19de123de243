#include "plugins/agent/tools/tool_call.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "plugins/agent/llm/llm_client.hpp"
#include "plugins/agent/tools/progress.hpp"
#include "support/ascii.hpp"
#include "support/json/messages.hpp"
#include "support/json/source.hpp"
#include "support/json/tape.hpp"

namespace merivane::agent::tools {

namespace {

std::string_view trim_json_space(std::string_view text) { return ascii::trim(text, " \t\n\r"); }

using Prepared = Result<std::function<ToolResult<Json>()>>;

// The first repeated key among the record's fields at the top level of the text, refused as the
// record reader refuses it; other keys (ignored fields, values inside a field) may repeat.
std::optional<Error> repeated_field(const wire::Tape& tape, const Json& parameters) {
    if (tape.nodes().empty() || tape.nodes().front().kind != wire::Kind::Object) return std::nullopt;
    const auto properties = parameters.find("properties");
    if (properties == parameters.end() || !properties->is_object()) return std::nullopt;
    std::vector<std::string_view> seen;
    auto entries = wire::TapeSource(tape, 0).entries();
    while (auto entry = entries.next()) {
        if (entry->invalid()) break;
        if (!properties->contains(entry->key)) continue;
        if (std::find(seen.begin(), seen.end(), entry->key) != seen.end())
            return entry->at_key(wire::msg::duplicate_field(entry->key));
        seen.push_back(entry->key);
    }
    return std::nullopt;
}

// The text read once by the wire reader (nesting bounded, repeated keys and positions kept), so
// its syntax failures, a nesting past the bound and a repeated field end the decoding with the
// reader's text; then the record of the tool.
Prepared decode_once(const AgentTool& tool, std::string_view text) {
    const wire::Tape tape(text);
    if (tape.has_syntax_error()) return fail(tape.syntax_error());
    if (tape.has_trailing()) return fail(tape.trailing_error());
    if (auto repeated = repeated_field(tape, tool.definition->parameters)) return fail(std::move(*repeated));
    Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded()) return fail(std::string(wire::msg::expected_value));
    return tool.prepare(parsed);
}

Prepared decode_tool_arguments(const AgentTool& tool, std::string_view text) {
    Prepared first = decode_once(tool, text);
    if (first || trim_json_space(text) != "null") return first;
    auto fallback = tool.prepare(Json::object());
    return fallback ? std::move(fallback) : std::move(first);
}

template <class Integer>
void write_json_integer(Integer value, std::string& out) {
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out.append(digits, end);
}

void write_sorted_json(const Json& value, std::string& out) {
    switch (value.type()) {
    case Json::value_t::object: {
        std::vector<std::pair<std::string_view, const Json*>> entries;
        entries.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it) entries.emplace_back(it.key(), &it.value());
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        out += '{';
        bool first = true;
        for (const auto& [key, item] : entries) {
            if (!first) out += ',';
            first = false;
            llm::append_json_string(out, key);
            out += ':';
            write_sorted_json(*item, out);
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) out += ',';
            first = false;
            write_sorted_json(item, out);
        }
        out += ']';
        return;
    }
    case Json::value_t::string: llm::append_json_string(out, value.get_ref<const std::string&>()); return;
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: write_json_integer(value.get<Json::number_integer_t>(), out); return;
    case Json::value_t::number_unsigned: write_json_integer(value.get<Json::number_unsigned_t>(), out); return;
    default: out += value.dump(-1, ' ', false, Json::error_handler_t::replace); return;
    }
}

std::string type_name_of(const Json& value) {
    if (value.is_null()) return "null";
    if (value.is_boolean()) return "boolean";
    if (value.is_number()) return "number";
    if (value.is_string()) return "string";
    if (value.is_array()) return "sequence";
    return "map";
}

} // namespace

std::shared_ptr<const AgentToolDefinition> shared_tool_definition(std::string name, std::string description, Json parameters) {
    auto listed = std::make_shared<const std::string>(llm::tool_list_entry(name, description, parameters));
    return std::make_shared<const AgentToolDefinition>(AgentToolDefinition{
        .name = std::move(name), .description = std::move(description), .parameters = std::move(parameters), .listed = std::move(listed)});
}

std::string sorted_compact_json(const Json& value) {
    std::string out;
    write_sorted_json(value, out);
    return out;
}

std::string call_agent_tool(const AgentTool& tool, std::string_view arguments, const ProgressReporter* reporter) {
    auto prepared = decode_tool_arguments(tool, arguments);
    if (!prepared)
        return std::string(kToolsetErrorPrefix) + std::string(kToolCallErrorPrefix) + std::string(kJsonErrorPrefix) + prepared.error().render();
    if (reporter) emit_tool_progress(*reporter, tool.definition->name, types::events::AgentToolProgressStatus::Started);
    auto output = (*prepared)();
    if (reporter) emit_tool_progress(*reporter, tool.definition->name, types::events::AgentToolProgressStatus::Finished);
    if (!output)
        return std::string(kToolsetErrorPrefix) + std::string(kToolCallErrorPrefix) + std::string(kToolCallErrorPrefix) +
               output.error().render();
    if (output->is_string()) return output->get<std::string>();
    return sorted_compact_json(*output);
}

Result<std::string> required_string_arg(const Json& arguments, std::string_view key) {
    if (!arguments.is_object()) return fail("invalid type: " + type_name_of(arguments) + ", expected a struct");
    auto it = arguments.find(std::string(key));
    if (it == arguments.end()) return fail("missing field `" + std::string(key) + "`");
    if (!it->is_string()) return fail("invalid type: " + type_name_of(*it) + ", expected a string");
    return it->get<std::string>();
}

Result<std::optional<std::string>> optional_string_arg(const Json& arguments, std::string_view key) {
    if (!arguments.is_object()) return fail("invalid type: " + type_name_of(arguments) + ", expected a struct");
    auto it = arguments.find(std::string(key));
    if (it == arguments.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return fail("invalid type: " + type_name_of(*it) + ", expected a string");
    return std::optional<std::string>(it->get<std::string>());
}

Result<std::optional<bool>> optional_bool_arg(const Json& arguments, std::string_view key) {
    if (!arguments.is_object()) return fail("invalid type: " + type_name_of(arguments) + ", expected a struct");
    auto it = arguments.find(std::string(key));
    if (it == arguments.end() || it->is_null()) return std::optional<bool>{};
    if (!it->is_boolean()) return fail("invalid type: " + type_name_of(*it) + ", expected a boolean");
    return std::optional<bool>(it->get<bool>());
}

Result<> empty_args(const Json& arguments, std::string_view record) {
    if (arguments.is_object() || (arguments.is_array() && arguments.empty())) return {};
    if (arguments.is_array())
        return fail(fmt::format("invalid length {}, expected struct {} with 0 elements", arguments.size(), record));
    return fail(fmt::format("invalid type: {}, expected struct {}", type_name_of(arguments), record));
}

std::string json_type_name(const Json& value) { return type_name_of(value); }

} // namespace merivane::agent::tools
