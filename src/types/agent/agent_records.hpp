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
    std::optional<std::string> chat_id;  // the agent chat that asked; none for a one-off request
};

struct AgentTelegramChatChoiceRequest {
    std::string id;
    std::string query;
    std::vector<AgentTelegramChatChoice> chats;
    std::optional<std::string> chat_id;  // the agent chat that asked, not a messenger chat
};

struct AgentBridgeRequest : std::variant<AgentFsApprovalRequest, AgentTelegramChatChoiceRequest> {
    using variant::variant;
};

// The pages' answer to a pending bridge request.
struct AgentFsApprovalResult {
    bool approved = false;
};
struct AgentTelegramChatChoiceResult {
    std::optional<std::string> chat_id;  // none: the user cancelled the choice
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
MERIVANE_DESCRIBE_DEFAULTS("plugins::agent::bridge::types", Rename::CamelCase);
inline constexpr std::string_view kAgentContextRelativePathDoc =
    " Путь относительно папки активного контекста — только когда сам\n"
    " файл лежит внутри неё (сейчас это возможно только для Delete:\n"
    " остальные операции просят approval именно потому, что путь вне\n"
    " контекста, показывать его \"относительно контекста\" было бы нечего).\n"
    " `None` — показывать `path` целиком.";
inline constexpr std::string_view kAgentSourceChatIdDoc =
    " Чат, инициировавший запрос — `None` для разовых запросов без\n"
    " персистентной истории (например, quick-test). Отдельное имя поля —\n"
    " у `TelegramChatChoice.chats[].chat_id` тот же ключ означает id\n"
    " мессенджер-чата, а не чата ИИ-агента.";

MERIVANE_DESCRIBE(types::AgentFsOperation) {
    static constexpr auto variants = wire::variants(
        unit("Search", E::Search),
        unit("Read", E::Read),
        unit("Write", E::Write),
        unit("Copy", E::Copy),
        unit("Move", E::Move),
        unit("Delete", E::Delete));
};
MERIVANE_DESCRIBE(types::AgentTelegramChatChoice) {
    static constexpr int line = 114;
    static constexpr auto fields = wire::fields(required("chat_id", &T::chat_id), required("title", &T::title));
};
MERIVANE_DESCRIBE_AS(types::AgentFsApprovalRequest, "FsApproval") {
    static constexpr int line = 119;
    static constexpr auto rename = Rename::None;
    // Keys as declared but for the two named on the wire by themselves.
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("operation", &T::operation),
        required("path", &T::path),
        optional("context_relative_path", &T::context_relative_path)
            .wire_name("contextRelativePath")
            .doc(kAgentContextRelativePathDoc),
        required("reason", &T::reason),
        optional("chat_id", &T::chat_id).wire_name("sourceChatId").doc(kAgentSourceChatIdDoc));
};
MERIVANE_DESCRIBE_AS(types::AgentTelegramChatChoiceRequest, "TelegramChatChoice") {
    static constexpr int line = 132;
    static constexpr auto rename = Rename::None;
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("query", &T::query),
        required("chats", &T::chats),
        optional("chat_id", &T::chat_id).wire_name("sourceChatId"));
};
MERIVANE_DESCRIBE(types::AgentBridgeRequest) {
    static constexpr int line = 140;
    static constexpr auto encoding = internally_tagged("type");
    static constexpr auto variants = wire::variants(
        record_variant<0>("FsApproval"),
        record_variant<1>("TelegramChatChoice"));
};
MERIVANE_DESCRIBE(types::AgentFsApprovalResult) {
    static constexpr int line = 148;
    static constexpr auto fields = wire::fields(required("approved", &T::approved));
};
MERIVANE_DESCRIBE(types::AgentTelegramChatChoiceResult) {
    static constexpr int line = 153;
    static constexpr auto fields = wire::fields(optional("chat_id", &T::chat_id));
};
MERIVANE_DESCRIBE(types::AgentBridgeCommandResult) {
    static constexpr int line = 158;
    static constexpr auto encoding = adjacently_tagged("type", "data");
    static constexpr auto variants = wire::variants(
        newtype_variant<0>("FsApproval"),
        newtype_variant<1>("TelegramChatChoice"));
};
MERIVANE_DESCRIBE(types::FsCopyFileOutput) {
    static constexpr int line = 166;
    static constexpr std::string_view module = "types::agent_records";
    static constexpr auto fields = wire::fields(
        required("source_path", &T::source_path),
        required("destination_path", &T::destination_path),
        required("bytes_copied", &T::bytes_copied));
};
MERIVANE_DESCRIBE(types::FsMoveFileOutput) {
    static constexpr int line = 174;
    static constexpr std::string_view module = "types::agent_records";
    static constexpr auto fields = wire::fields(
        required("source_path", &T::source_path),
        required("destination_path", &T::destination_path));
};
MERIVANE_DESCRIBE(types::FsReadFileOutput) {
    static constexpr int line = 181;
    static constexpr std::string_view module = "types::agent_records";
    static constexpr auto fields = wire::fields(
        required("path", &T::path),
        required("mime_type", &T::mime_type),
        required("size_bytes", &T::size_bytes),
        required("truncated", &T::truncated),
        required("encoding", &T::encoding),
        required("content", &T::content));
};
MERIVANE_DESCRIBE(types::FsWriteFileOutput) {
    static constexpr int line = 192;
    static constexpr std::string_view module = "types::agent_records";
    static constexpr auto fields = wire::fields(
        required("path", &T::path),
        required("bytes_written", &T::bytes_written));
};
MERIVANE_DESCRIBE(types::DbSchemaColumn) {
    static constexpr int line = 199;
    static constexpr std::string_view module = "types::agent_records";
    static constexpr auto fields = wire::fields(
        required("name", &T::name),
        required("data_type", &T::data_type),
        required("nullable", &T::nullable),
        optional("description", &T::description));
};
MERIVANE_DESCRIBE(types::DbSchemaTable) {
    static constexpr int line = 208;
    static constexpr auto rename = Rename::None;
    static constexpr std::string_view module = "types::agent_records";
    static constexpr auto fields = wire::fields(
        required("name", &T::name),
        optional("description", &T::description),
        required("columns", &T::columns));
};

} // namespace merivane::wire
