/*
 * Carries out the agent commands: loading a provider with its key, listing models, running a chat
 * turn or a one-shot ask, and turning chosen paths into attachment ids. A request passes the cheap
 * checks first (shutdown, blank prompt), then gets its client, and ends in run_agent_request; a
 * successful chat turn also publishes its reply. The attachment functions return only ids and
 * display names, while the canonical paths go to the registry, from which a later turn resolves
 * them.
 */
#include "plugins/agent/runtime/agent_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include "support/log.hpp"
#include "support/json/utf8.hpp"

#include "commands/event_emitter.hpp"
#include "platform/desktop_bus/peer_text.hpp"
#include "plugins/agent/tools/fs_tools/private_paths.hpp"
#include "support/files/path_components.hpp"
#include "support/files/path_utils.hpp"
#include "types/agent/agent_command_records.hpp"
#include "types/agent/agent_provider_records.hpp"
#include "types/browser/browser_events.hpp"
#include "types/db/row_records.hpp"

namespace merivane::agent {

namespace fs = std::filesystem;

namespace {

// The same fixed id goes out with both the open and the close event, so a listener can pair them
// although no browser tab is involved.
constexpr std::string_view kAttachmentDialogTab = "agent-attachments";

// OPENSSL_cleanse is used because a plain fill just before the buffer is dropped may be optimised
// away. The whole capacity is covered, since memory past size() can still hold earlier content;
// clear() alone only resets the size.
void cmd_wipe_bytes(std::vector<std::uint8_t>& bytes) {
    if (bytes.capacity() > 0) OPENSSL_cleanse(bytes.data(), bytes.capacity());
    bytes.clear();
}

// A context id becomes a folder name only in its UUID form.
bool cmd_is_uuid_text(std::string_view id) {
    // The form is 32 hex digits and 4 dashes, 36 characters, with the dashes at 8, 13, 18 and 23.
    // Since the id is joined to the data folder, this also keeps out separators and "..", which
    // are neither hex digits nor dashes.
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The cast matters: isxdigit is undefined for negative values, which a byte above 127
        // gives where char is signed.
        if (dash ? id[i] != '-' : !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
    }
    return true;
}

// `position` counts from 1 and is used only when the file name is empty or not valid UTF-8: such a
// file in third place is shown as "attachment 3".
std::string cmd_pick_name(const fs::path& path, std::size_t position) {
    std::string name = path.filename().string();
    if (name.empty() || !wire::utf8::valid(name)) return fmt::format("attachment {}", position);
    return name;
}

// The chosen file opened once, as each ask opens it again (no link in any component, no private
// file), and found to be a regular file; only its canonical path is kept.
Result<fs::path> cmd_check_attachment(const fs::path& canonical, const std::vector<std::string>& private_paths) {
    auto file = open_user_attachment(canonical, private_paths);
    if (!file) return fail(file.error());
    struct stat st {};
    // The test is made on the open descriptor and not on the path, so it describes the very file
    // that was opened. Directories, pipes and devices are refused.
    if (::fstat(file->get(), &st) != 0) return fail(files::system_error_text(errno));
    if (!S_ISREG(st.st_mode)) return fail(canonical.string() + " is not a regular file");
    return canonical;
}

// The calls' services with the runtime's shared parts where the calls bring none.
AgentRequestServices request_services(const AgentCalls& calls, AgentRuntime& runtime) {
    // The calls are const, so a copy is completed. Sharing the runtime's lock and flag makes them
    // common to its requests, which is how the missing-tools notice is logged once and not per
    // request. The tab load wait is always the runtime's.
    AgentRequestServices services = calls.services;
    if (!services.summary_lock) services.summary_lock = runtime.summary_lock;
    if (!services.missing_tools_logged) services.missing_tools_logged = runtime.missing_tools_logged;
    services.read_tab_load_wait = runtime.read_tab_load_wait;
    return services;
}

} // namespace

// Reads one code point at a time and stops at the first that is not white space, so an ordinary
// prompt is settled at its start. Empty text counts as blank. The loop ends only because
// decode_lossy consumes at least one byte each time.
bool is_blank_prompt(std::string_view text) {
    while (!text.empty()) {
        char32_t cp = 0;
        text.remove_prefix(wire::utf8::decode_lossy(text, cp));
        if (!wire::utf8::is_white_space(cp)) return false;
    }
    return true;
}

AgentResult<llm::LlmClient> build_llm_client(const std::string& endpoint, const llm::SecretText& api_key) {
    auto client = llm::LlmClient::build(endpoint, api_key);
    if (!client) return agent_fail(4619, "Failed to build LLM client", client.error());
    return std::move(*client);
}

// The row is checked before the credential store is touched, so a key is read only for a provider
// that has an endpoint and a key reference. A missing model is no failure here: it stays empty,
// which agent_chat_turn rejects, while listing models works without one.
AgentResult<AgentProviderConfig> load_agent_provider(const AgentCalls& calls, const std::string& agent_id) {
    // The id travels as a parameter, not as SQL text. Because the query casts it to uuid, a
    // malformed id fails the query (4615), while a well-formed unknown one gives no rows (4616).
    auto rows = calls.readonly_query(std::string(kAgentProviderQuery), {Json(agent_id)});
    if (!rows) return agent_fail(4615, "Failed to load agent config", rows.error());
    if (rows->empty()) return agent_fail(4616, fmt::format("Agent {} not found", agent_id));
    const Json& row = rows->front();
    auto endpoint = row.find("endpoint");
    if (endpoint == row.end() || !endpoint->is_string()) return agent_fail(4616, "Agent provider has no endpoint");
    auto key_ref = row.find("api_key_ref");
    if (key_ref == row.end() || !key_ref->is_string()) return agent_fail(4617, "Agent provider has no stored API key reference");
    AgentProviderConfig config{.endpoint = endpoint->get<std::string>()};
    if (auto model = row.find("model"); model != row.end() && model->is_string()) config.model = model->get<std::string>();

    // The result has two layers: the outer one fails when the store cannot be read, and the inner
    // one is empty when nothing is stored under the reference.
    auto secret = calls.read_secret(key_ref->get<std::string>());
    if (!secret) return agent_fail(4618, "Failed to read API key", secret.error());
    if (!*secret) return agent_fail(4618, "No API key stored for this agent");
    // A reference, so that the wipes below reach the loaded buffer itself. `text` views the same
    // memory and must not be read after a wipe.
    std::vector<std::uint8_t>& bytes = **secret;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!wire::utf8::valid(text)) {
        cmd_wipe_bytes(bytes);
        return agent_fail(4618, "Stored API key is not valid UTF-8");
    }
    // The key has to be copied into SecretText before the buffer is wiped; from then on the config
    // holds it.
    config.api_key = llm::SecretText(std::string(text));
    cmd_wipe_bytes(bytes);
    return config;
}

AgentResult<std::vector<types::AgentProviderModel>> agent_list_provider_models(const AgentCalls& calls, const std::string& agent_id) {
    auto provider = load_agent_provider(calls, agent_id);
    if (!provider) return fail(provider.error());
    auto client = build_llm_client(provider->endpoint, provider->api_key);
    if (!client) return fail(client.error());
    auto listed = client->list_models();
    if (!listed) return agent_fail(4620, "Failed to list provider models", listed.error());
    std::vector<types::ProviderModelEntry> entries;
    entries.reserve(listed->size());
    // The provider's `name` becomes the display name; the strings are moved because the listing is
    // not used again.
    for (auto& model : *listed) entries.push_back({.id = std::move(model.id), .display_name = std::move(model.name)});
    return types::filter_provider_models(entries);
}

AgentResult<std::string> agent_chat_turn(const AgentCalls& calls, AgentRuntime& runtime, const framework::AppHandle& app,
                                         std::shared_ptr<AgentBridge> bridge, ChatTurnInput input) {
    // Declared first, the guard is destroyed last, so the request counts as active through every
    // early return and until the reply is published.
    ActiveRequestGuard active(runtime);
    if (calls.shutting_down()) return agent_fail(4628, "Application is shutting down");
    if (is_blank_prompt(input.prompt)) return agent_fail(4602, "Prompt is empty");
    auto provider = load_agent_provider(calls, input.agent_id);
    if (!provider) return fail(provider.error());
    if (!provider->model) return agent_fail(4616, "Agent has no model configured");
    auto client = build_llm_client(provider->endpoint, provider->api_key);
    if (!client) return fail(client.error());

    std::vector<Json> history;
    history.reserve(input.history.size());
    // Only "assistant" keeps its role; anything else is sent as "user". A history entry marked
    // "system" therefore reaches the model as a user message.
    for (auto& message : input.history)
        history.push_back({{"role", message.role == "assistant" ? "assistant" : "user"}, {"content", std::move(message.content)}});

    AgentRequestServices services = request_services(calls, runtime);
    std::vector<std::string> private_paths;
    // The private paths serve to check attachments, so a turn without any skips gathering them.
    if (!input.attachments.empty() && calls.private_paths) private_paths = calls.private_paths();
    // The input points to the client on this stack frame, which is valid because run_agent_request
    // finishes its model calls before it returns.
    auto answer = run_agent_request(services, AgentRequestInput{.client = &*client,
                                                                .model = *provider->model,
                                                                .app = app,
                                                                .bridge = std::move(bridge),
                                                                .source_chat_id = input.chat_id,
                                                                .prompt = std::move(input.prompt),
                                                                .history = std::move(history),
                                                                .attachments = std::move(input.attachments),
                                                                .private_paths = private_paths,
                                                                .error_code = 4614});
    // Only a successful answer is published. Publishing returns nothing, so it cannot change the
    // outcome, and the caller gets the same text.
    if (answer) calls.publish_reply(input.chat_id, *answer);
    return answer;
}

// Needs neither the database nor the credential store: client and model come from the runtime. No
// history, attachments or chat id are passed, and the answer is only returned, not published.
AgentResult<std::string> agent_ask(const AgentCalls& calls, AgentRuntime& runtime, const framework::AppHandle& app,
                                   std::shared_ptr<AgentBridge> bridge, const std::string& prompt) {
    ActiveRequestGuard active(runtime);
    if (calls.shutting_down()) return agent_fail(4628, "Application is shutting down");
    if (is_blank_prompt(prompt)) return agent_fail(4602, "Prompt is empty");
    if (!runtime.default_client) {
        // A stored client error means that building the default client was tried and failed;
        // without one, the message asks for the missing key.
        if (runtime.client_error) return agent_fail(4601, "Failed to initialize OpenAI client", *runtime.client_error);
        return agent_fail(4601, "OPENAI_API_KEY is not set. Add it to the environment before starting the app.");
    }
    AgentRequestServices services = request_services(calls, runtime);
    return run_agent_request(services, AgentRequestInput{.client = &*runtime.default_client,
                                                         .model = runtime.model,
                                                         .app = app,
                                                         .bridge = std::move(bridge),
                                                         .prompt = prompt,
                                                         .error_code = 4603});
}

AgentResult<std::vector<types::AgentAttachmentPick>> agent_pick_attachments(const AgentCalls& calls, const framework::AppHandle& app,
                                                                            const std::string& window_label,
                                                                            AgentAttachmentRegistry& registry,
                                                                            const LocalDataFolder& local_data) {
    if (window_label != "agent") return agent_fail(4653, "Attachment picker is only available from the agent window");
    // The dialog should open in the active context's folder. This is a convenience only: a failed
    // query, a missing row, an id of another form or a folder that does not exist leaves `start`
    // empty, and the picker still opens.
    std::optional<fs::path> start;
    if (local_data) {
        auto rows = calls.readonly_query("SELECT active_context_id FROM app_state WHERE id = 1", {});
        if (rows && !rows->empty() && (*rows)[0].contains("active_context_id") && (*rows)[0]["active_context_id"].is_string()) {
            const std::string id = (*rows)[0]["active_context_id"].get<std::string>();
            auto folder = local_data();
            std::error_code ec;
            // The id is tested before it is joined to the folder, and the error code overload
            // keeps a file system failure from throwing.
            if (folder && cmd_is_uuid_text(id) && fs::is_directory(*folder / id, ec)) start = *folder / id;
        }
    }
    auto announce = [&](bool open) {
        if (auto sent = commands::emit<types::events::BrowserFileDialogEvent>(app, {.tab_id = std::string(kAttachmentDialogTab), .open = open}); !sent)
            log::warn("[agent_pick_attachments] failed to emit the file dialog state: {}", sent.error().render());
    };
    announce(true);
    // Sends the closing event on every way out below, including failures. It runs when the
    // function ends, so the event follows the checking and registering of the files, not the
    // moment the dialog disappears.
    struct DialogClosed {
        std::function<void(bool)> announce;
        ~DialogClosed() { announce(false); }
    } closed{announce};

    PickedFiles chosen = calls.pick_files(window_label, start);
    if (!chosen) {
        log::warn("[agent_pick_attachments] the file-open dialog failed: {}", chosen.error());
        return agent_fail(4654, "Attachment picker task failed", chosen.error());
    }
    std::vector<types::AgentAttachmentPick> picks;
    // No list means that the user cancelled, which is answered with an empty result and not an
    // error.
    if (!*chosen) return picks;
    const std::vector<std::string> private_paths = calls.private_paths();
    for (std::size_t i = 0; i < (*chosen)->size(); ++i) {
        const PickedFile& selected = (**chosen)[i];
        // One bad entry fails the whole pick, unlike agent_register_attachment_paths, which skips
        // it and goes on.
        if (!selected) return agent_fail(4655, "Invalid selected path", selected.error());
        std::error_code ec;
        // Links are resolved first because the check opens the file without following any; a file
        // chosen through a link is thus accepted under its real path.
        fs::path canonical = fs::canonical(*selected, ec);
        // The chooser's path, and the canonical one in the reason, are named by their start.
        const std::string shown = platform::desktop_bus::peer_location_text(selected->native());
        if (ec) return agent_fail(4656, fmt::format("Failed to resolve {}: {}", shown, ec.message()));
        auto file = cmd_check_attachment(canonical, private_paths);
        if (!file)
            return agent_fail(4656, fmt::format("Failed to resolve {}", shown),
                              Error(platform::desktop_bus::text_naming_location(file.error().render(), canonical.native())));
        std::string name = cmd_pick_name(canonical, i + 1);
        picks.push_back({.id = registry.register_file(std::move(*file), window_label), .name = std::move(name)});
    }
    return picks;
}

AgentResult<std::vector<types::AgentAttachmentPick>> agent_register_attachment_paths(const std::string& window_label,
                                                                                     AgentAttachmentRegistry& registry,
                                                                                     const std::vector<std::string>& paths,
                                                                                     const std::vector<std::string>& private_paths) {
    if (window_label != "main") return agent_fail(4657, "Attachment registration is only available from the main window");
    std::vector<types::AgentAttachmentPick> picks;
    for (const auto& given : paths) {
        std::error_code ec;
        const fs::path path(given);
        // A relative path is never resolved, since that would depend on the process's working
        // directory: "notes.txt" is logged and skipped.
        fs::path canonical = path.is_absolute() ? fs::canonical(path, ec) : fs::path();
        if (!path.is_absolute() || ec) {
            log::warn("[attachments] failed to canonicalize path: {}", given);
            continue;
        }
        // Drops directories and the like with a message of their own before anything is opened;
        // cmd_check_attachment repeats the test on the open file.
        if (!fs::is_regular_file(canonical, ec)) {
            log::warn("[attachments] not a file, skipping: {}", canonical.string());
            continue;
        }
        auto file = cmd_check_attachment(canonical, private_paths);
        if (!file) {
            log::warn("[attachments] skipping: {}", file.error());
            continue;
        }
        // The position counts accepted files, not given ones: if the first path is skipped and the
        // second has an unusable name, it becomes "attachment 1".
        std::string name = cmd_pick_name(canonical, picks.size() + 1);
        // Registered under "agent" although the main window calls, so that a chat turn sent from
        // the agent window can resolve the id under its own label.
        picks.push_back({.id = registry.register_file(std::move(*file), "agent"), .name = std::move(name)});
    }
    return picks;
}

} // namespace merivane::agent
