#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/json/wire.hpp"
#include "types/args/mutation_fields.hpp"
#include "types/args/db_live_value.hpp"
#include "types/shared_enums.hpp"

// Arguments of the messenger chat, image cache and language-model mutations. Every record refuses
// keys it does not know; list elements are read like the records themselves, in either form.
namespace merivane::types::args {

struct ImageCacheUpsertArgs {
    std::string id;
    ImageCacheKind kind = ImageCacheKind::MessengerAvatar;
    std::string reference;
    std::string url;
};

struct MessengerAddedChatArgs {
    std::string id;
    std::string context_id;
    std::string chat_ref;
};

struct MessengerAddedChatsArgs {
    std::vector<MessengerAddedChatArgs> chats;
};

// None in `context_id`: no check of the context the added chat is in.
struct MessengerRemoveChatFromContextArgs {
    std::string id;
    std::optional<std::string> context_id;
};

struct MessengerRemoveChatsFromContextArgs {
    std::vector<std::string> ids;
    std::optional<std::string> context_id;
};

// `data` is the chat's descriptor as the page builds it; null is read as a value.
struct MessengerChatArgs {
    std::string id;
    MessengerVariant messenger = MessengerVariant::External;
    std::string auth_id;
    std::string chat_id;
    DbLiveValue data;
};

struct MessengerChatsArgs {
    std::vector<MessengerChatArgs> chats;
};

struct MessengerRemoveChatsArgs {
    std::vector<std::string> ids;
};

struct MessengerRemoveExternalChatArgs {
    std::string chat_id;
    std::string added_chat_id;
};

struct MessengerReplaceChatsArgs {
    MessengerVariant messenger = MessengerVariant::External;
    std::string auth_id;
    std::vector<MessengerChatArgs> chats;
};

struct LlmProviderConnectArgs {
    std::string id;
    std::string name;
    std::string endpoint;
    std::optional<std::string> api_key_ref;
    std::string agent_id;
    std::optional<std::string> model;
};

struct LlmProviderUpdateArgs {
    std::string id;
    std::string name;
    std::string endpoint;
};

struct AiAgentSetModelArgs {
    std::string id;
    std::string model;
};

struct AiChatCreateArgs {
    std::string id;
    std::string context_id;
    std::string agent_id;
    std::string title;
};

struct AiChatMessageCreateArgs {
    std::string id;
    std::string chat_id;
    AiChatMessageRole role = AiChatMessageRole::User;
    std::string content;
};

} // namespace merivane::types::args

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("plugins::db::types::mutation", Rename::CamelCase);
MERIVANE_DESCRIBE(types::args::ImageCacheUpsertArgs) {
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("id", &T::id),
        required("kind", &T::kind),
        required("reference", &T::reference).wire_name("ref"),
        required("url", &T::url));
};

MERIVANE_DESCRIBE(types::args::MessengerAddedChatArgs) {
    static constexpr int line = 121;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("id", &T::id),
        required("context_id", &T::context_id),
        required("chat_ref", &T::chat_ref));
};

MERIVANE_DESCRIBE(types::args::MessengerAddedChatsArgs) {
    static constexpr int line = 131;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(required("chats", &T::chats));
};

MERIVANE_DESCRIBE(types::args::MessengerRemoveChatFromContextArgs) {
    static constexpr int line = 138;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(required("id", &T::id), optional("context_id", &T::context_id));
};

MERIVANE_DESCRIBE(types::args::MessengerRemoveChatsFromContextArgs) {
    static constexpr int line = 145;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(required("ids", &T::ids), optional("context_id", &T::context_id));
};

MERIVANE_DESCRIBE(types::args::MessengerChatArgs) {
    static constexpr int line = 152;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("id", &T::id),
        required("messenger", &T::messenger),
        required("auth_id", &T::auth_id),
        required("chat_id", &T::chat_id),
        required("data", &T::data));
};

MERIVANE_DESCRIBE(types::args::MessengerChatsArgs) {
    static constexpr int line = 164;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(required("chats", &T::chats));
};

MERIVANE_DESCRIBE(types::args::MessengerRemoveChatsArgs) {
    static constexpr int line = 171;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(required("ids", &T::ids));
};

MERIVANE_DESCRIBE(types::args::MessengerRemoveExternalChatArgs) {
    static constexpr int line = 178;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("chat_id", &T::chat_id),
        required("added_chat_id", &T::added_chat_id));
};

MERIVANE_DESCRIBE(types::args::MessengerReplaceChatsArgs) {
    static constexpr int line = 187;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("messenger", &T::messenger),
        required("auth_id", &T::auth_id),
        required("chats", &T::chats));
};

MERIVANE_DESCRIBE(types::args::LlmProviderConnectArgs) {
    static constexpr int line = 197;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("id", &T::id),
        required("name", &T::name),
        required("endpoint", &T::endpoint),
        present("api_key_ref", &T::api_key_ref),
        required("agent_id", &T::agent_id),
        present("model", &T::model));
};

MERIVANE_DESCRIBE(types::args::LlmProviderUpdateArgs) {
    static constexpr int line = 210;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("id", &T::id),
        required("name", &T::name),
        required("endpoint", &T::endpoint));
};

MERIVANE_DESCRIBE(types::args::AiAgentSetModelArgs) {
    static constexpr int line = 220;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(required("id", &T::id), required("model", &T::model));
};

MERIVANE_DESCRIBE(types::args::AiChatCreateArgs) {
    static constexpr int line = 227;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("id", &T::id),
        required("context_id", &T::context_id),
        required("agent_id", &T::agent_id),
        required("title", &T::title));
};

MERIVANE_DESCRIBE(types::args::AiChatMessageCreateArgs) {
    static constexpr int line = 238;
    static constexpr bool closed = true;
    static constexpr auto fields = types::args::argument_fields(
        required("id", &T::id),
        required("chat_id", &T::chat_id),
        required("role", &T::role),
        required("content", &T::content));
};

} // namespace merivane::wire
