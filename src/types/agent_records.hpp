#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/json/wire.hpp"

// Records of the agent: the questions its tools put to the user, the pages' answers, and the
// outputs its tools give to the language model (written through a JsonValue, so keys sorted).
namespace merivane::types {

enum class AgentFsOperation { Search, Read, Write, Copy, Move, Delete };

struct AgentTelegramChatChoice {
    std::string chat_id;
    std::string title;
};

struct AgentFsApprovalRequest {
    std::string id;
    AgentFsOperation operation = AgentFsOperation::Read;
    std::string path;
    std::optional<std::string> context_relative_path;
    std::string reason;
    std::optional<std::string> source_chat_id;
};

struct AgentTelegramChatChoiceRequest {
    std::string id;
    std::string query;
    std::vector<AgentTelegramChatChoice> chats;
    std::optional<std::string> source_chat_id;
};

struct AgentBridgeRequest : std::variant<AgentFsApprovalRequest, AgentTelegramChatChoiceRequest> {
    using variant::variant;
};

// The pages' answer to a pending bridge request.
struct AgentFsApprovalResult {
    bool approved = false;
};
struct AgentTelegramChatChoiceResult {
    std::string chat_id;
};
struct AgentBridgeCommandResult : std::variant<AgentFsApprovalResult, AgentTelegramChatChoiceResult> {
    using variant::variant;
};

struct FsCopyFileOutput {
    std::string source_path;
    std::string destination_path;
    std::uint64_t bytes_copied = 0;
};
struct FsMoveFileOutput {
    std::string source_path;
    std::string destination_path;
};
struct FsReadFileOutput {
    std::string path;
    std::string mime_type;
    std::uint64_t size_bytes = 0;
    bool truncated = false;
    std::string encoding;
    std::string content;
};
struct FsWriteFileOutput {
    std::string path;
    std::uint64_t bytes_written = 0;
};
struct DbSchemaColumn {
    std::string name;
    std::string data_type;
    bool nullable = false;
    std::optional<std::string> description;
};
struct DbSchemaTable {
    std::string name;
    std::optional<std::string> description;
    std::vector<DbSchemaColumn> columns;
};

} // namespace merivane::types

namespace merivane::wire {

template <>
struct Describe<types::AgentFsOperation> {
    using E = types::AgentFsOperation;
    static constexpr std::string_view name = "AgentFsOperation";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = std::array{
        unit("Search", E::Search), unit("Read", E::Read), unit("Write", E::Write),
        unit("Copy", E::Copy),     unit("Move", E::Move), unit("Delete", E::Delete),
    };
};
template <>
struct Describe<types::AgentTelegramChatChoice> {
    using R = types::AgentTelegramChatChoice;
    static constexpr std::string_view name = "AgentTelegramChatChoice";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{required("chat_id", &R::chat_id), required("title", &R::title)};
};
template <>
struct Describe<types::AgentFsApprovalRequest> {
    using R = types::AgentFsApprovalRequest;
    static constexpr std::string_view name = "FsApproval";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{
        required("id", &R::id),
        required("operation", &R::operation),
        required("path", &R::path),
        optional("context_relative_path", &R::context_relative_path),
        required("reason", &R::reason),
        optional("source_chat_id", &R::source_chat_id),
    };
};
template <>
struct Describe<types::AgentTelegramChatChoiceRequest> {
    using R = types::AgentTelegramChatChoiceRequest;
    static constexpr std::string_view name = "TelegramChatChoice";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{
        required("id", &R::id),
        required("query", &R::query),
        required("chats", &R::chats),
        optional("source_chat_id", &R::source_chat_id),
    };
};
template <>
struct Describe<types::AgentBridgeRequest> {
    static constexpr std::string_view name = "AgentBridgeRequest";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto encoding = internally_tagged("type");
    static constexpr auto variants = std::tuple{
        record_variant<0>("FsApproval"),
        record_variant<1>("TelegramChatChoice"),
    };
};
template <>
struct Describe<types::AgentFsApprovalResult> {
    static constexpr std::string_view name = "AgentFsApprovalResult";
    static constexpr auto fields = std::tuple{required("approved", &types::AgentFsApprovalResult::approved)};
};
template <>
struct Describe<types::AgentTelegramChatChoiceResult> {
    static constexpr std::string_view name = "AgentTelegramChatChoiceResult";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{required("chat_id", &types::AgentTelegramChatChoiceResult::chat_id)};
};
template <>
struct Describe<types::AgentBridgeCommandResult> {
    static constexpr std::string_view name = "AgentBridgeCommandResult";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto encoding = adjacently_tagged("type", "data");
    static constexpr auto variants = std::tuple{
        newtype_variant<0>("FsApproval"),
        newtype_variant<1>("TelegramChatChoice"),
    };
};
template <>
struct Describe<types::FsCopyFileOutput> {
    using R = types::FsCopyFileOutput;
    static constexpr std::string_view name = "FsCopyFileOutput";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{
        required("source_path", &R::source_path), required("destination_path", &R::destination_path),
        required("bytes_copied", &R::bytes_copied),
    };
};
template <>
struct Describe<types::FsMoveFileOutput> {
    using R = types::FsMoveFileOutput;
    static constexpr std::string_view name = "FsMoveFileOutput";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{
        required("source_path", &R::source_path), required("destination_path", &R::destination_path),
    };
};
template <>
struct Describe<types::FsReadFileOutput> {
    using R = types::FsReadFileOutput;
    static constexpr std::string_view name = "FsReadFileOutput";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{
        required("path", &R::path),           required("mime_type", &R::mime_type),
        required("size_bytes", &R::size_bytes), required("truncated", &R::truncated),
        required("encoding", &R::encoding),   required("content", &R::content),
    };
};
template <>
struct Describe<types::FsWriteFileOutput> {
    using R = types::FsWriteFileOutput;
    static constexpr std::string_view name = "FsWriteFileOutput";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{required("path", &R::path), required("bytes_written", &R::bytes_written)};
};
template <>
struct Describe<types::DbSchemaColumn> {
    using R = types::DbSchemaColumn;
    static constexpr std::string_view name = "DbSchemaColumn";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{
        required("name", &R::name), required("data_type", &R::data_type),
        required("nullable", &R::nullable), optional("description", &R::description),
    };
};
template <>
struct Describe<types::DbSchemaTable> {
    using R = types::DbSchemaTable;
    static constexpr std::string_view name = "DbSchemaTable";
    static constexpr auto fields = std::tuple{
        required("name", &R::name), optional("description", &R::description), required("columns", &R::columns),
    };
};

} // namespace merivane::wire
