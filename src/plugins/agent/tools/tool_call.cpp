#include "plugins/agent/tools/tool_call.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "plugins/agent/tools/progress.hpp"

namespace merivane::agent::tools {

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim_json_space(std::string_view text) {
    while (!text.empty() && is_json_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_json_space(text.back())) text.remove_suffix(1);
    return text;
}

using Prepared = std::expected<std::function<ToolResult<Json>()>, std::string>;

Prepared decode_tool_arguments(const AgentTool& tool, std::string_view text) {
    Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
    Prepared first = parsed.is_discarded() ? Prepared(std::unexpected(std::string("expected value"))) : tool.prepare(parsed);
    if (parsed.is_discarded()) {
        try {
            Json strict = Json::parse(text.begin(), text.end());
            (void)strict;
        } catch (const Json::parse_error& e) {
            first = std::unexpected(std::string(e.what()));
        }
    }
    if (first || trim_json_space(text) != "null") return first;
    auto fallback = tool.prepare(Json::object());
    return fallback ? std::move(fallback) : std::move(first);
}

void write_sorted_json(const Json& value, std::string& out) {
    if (value.is_object()) {
        std::vector<std::pair<std::string_view, const Json*>> entries;
        entries.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it) entries.emplace_back(it.key(), &it.value());
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        out += '{';
        bool first = true;
        for (const auto& [key, item] : entries) {
            if (!first) out += ',';
            first = false;
            out += Json(std::string(key)).dump(-1, ' ', false, Json::error_handler_t::replace);
            out += ':';
            write_sorted_json(*item, out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) out += ',';
            first = false;
            write_sorted_json(item, out);
        }
        out += ']';
    } else {
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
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

std::string sorted_compact_json(const Json& value) {
    std::string out;
    write_sorted_json(value, out);
    return out;
}

std::string call_agent_tool(const AgentTool& tool, std::string_view arguments, const ProgressReporter* reporter) {
    auto prepared = decode_tool_arguments(tool, arguments);
    if (!prepared)
        return std::string(kToolsetErrorPrefix) + std::string(kToolCallErrorPrefix) + std::string(kJsonErrorPrefix) + prepared.error();
    if (reporter) emit_tool_progress(*reporter, tool.definition.name, types::events::AgentToolProgressStatus::Started);
    auto output = (*prepared)();
    if (reporter) emit_tool_progress(*reporter, tool.definition.name, types::events::AgentToolProgressStatus::Finished);
    if (!output)
        return std::string(kToolsetErrorPrefix) + std::string(kToolCallErrorPrefix) + std::string(kToolCallErrorPrefix) +
               output.error().message;
    if (output->is_string()) return output->get<std::string>();
    return sorted_compact_json(*output);
}

std::expected<std::string, std::string> required_string_arg(const Json& arguments, std::string_view key) {
    if (!arguments.is_object()) return std::unexpected("invalid type: " + type_name_of(arguments) + ", expected a struct");
    auto it = arguments.find(std::string(key));
    if (it == arguments.end()) return std::unexpected("missing field `" + std::string(key) + "`");
    if (!it->is_string()) return std::unexpected("invalid type: " + type_name_of(*it) + ", expected a string");
    return it->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_string_arg(const Json& arguments, std::string_view key) {
    if (!arguments.is_object()) return std::unexpected("invalid type: " + type_name_of(arguments) + ", expected a struct");
    auto it = arguments.find(std::string(key));
    if (it == arguments.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return std::unexpected("invalid type: " + type_name_of(*it) + ", expected a string");
    return std::optional<std::string>(it->get<std::string>());
}

std::expected<std::optional<bool>, std::string> optional_bool_arg(const Json& arguments, std::string_view key) {
    if (!arguments.is_object()) return std::unexpected("invalid type: " + type_name_of(arguments) + ", expected a struct");
    auto it = arguments.find(std::string(key));
    if (it == arguments.end() || it->is_null()) return std::optional<bool>{};
    if (!it->is_boolean()) return std::unexpected("invalid type: " + type_name_of(*it) + ", expected a boolean");
    return std::optional<bool>(it->get<bool>());
}

std::expected<void, std::string> empty_args(const Json& arguments, std::string_view record) {
    if (arguments.is_object() || (arguments.is_array() && arguments.empty())) return {};
    if (arguments.is_array())
        return std::unexpected(fmt::format("invalid length {}, expected struct {} with 0 elements", arguments.size(), record));
    return std::unexpected(fmt::format("invalid type: {}, expected struct {}", type_name_of(arguments), record));
}

std::string json_type_name(const Json& value) { return type_name_of(value); }

} // namespace merivane::agent::tools
