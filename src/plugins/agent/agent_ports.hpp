#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/ports/agent_ports.hpp"
#include "framework/app_handle.hpp"
#include "plugins/agent/artifacts/artifacts.hpp"
#include "plugins/agent/llm/llm_client.hpp"
#include "plugins/agent/runtime/documents.hpp"
#include "plugins/agent/tools/page_extraction.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace merivane::framework {
class AsyncMutex;
}

namespace merivane::agent {

// What one request hands the tools it registers.
struct AgentToolSetup {
    AgentToolContext context;
    std::string model;
    const llm::LlmClient* client = nullptr;
    SessionDirGuard session_dir;
    std::shared_ptr<AgentReadSession> read_session;
    std::shared_ptr<framework::AsyncMutex> summary_lock;
    // The browser the request's page reading uses.
    std::shared_ptr<AgentPageBrowser> browser;
};
// The workspace tools of one request, in registration order.
using AgentToolFactory = std::function<std::vector<llm::Tool>(const AgentToolSetup&)>;

using SecretRead = commands::ports::SecretRead;

// One selection of the file-open dialog: its local path, or why it is none.
using PickedFile = Result<std::filesystem::path>;
// The dialog's answer: its selections in order, nothing when the user cancelled, or the
// dialog's failure.
using PickedFiles = Result<std::optional<std::vector<PickedFile>>>;

// Everything the agent reaches outside its own area, bound by its install. `Db` is the type the
// bodies take for the database state the rows name ("DbState"): the program passes
// `commands::PortedState` and reaches the database through the application. An empty member
// skips its step as stated.
template <class Db>
struct AgentPorts {
    // One read-only statement through the database worker; rows as JSON objects. Blocking.
    std::function<Result<std::vector<Json>>(const framework::AppHandle&, const Db&, std::string sql, std::vector<Json> params)>
        readonly_query;
    // The credential store's secret of service "merivane" under `key`: its bytes, nothing when
    // none is stored, or the store's failure text. Blocking.
    std::function<SecretRead(const framework::AppHandle&, const std::string& key)> read_secret;
    // The local data folder (artifacts, the pick dialog's starting folder).
    LocalDataFolder local_data_folder;
    // True once the exit sequence or an update installation has begun.
    std::function<bool()> shutting_down;
    // The file-open dialog for several files, owned by the window, opened in the folder when
    // given. Blocking. Empty: every pick is cancelled.
    std::function<PickedFiles(const framework::AppHandle&, const std::string& owner_label,
                              const std::optional<std::filesystem::path>& start)>
        pick_files;
    // Folders and files never attached nor offered to the agent (the credential store, the
    // browser profiles, the database, the logs), besides /proc, /sys and /dev. Empty: those only.
    std::function<std::vector<std::string>(const framework::AppHandle&)> private_paths;
    // The workspace tools. Empty: requests run without tools (logged once).
    AgentToolFactory tools;
    // Page reading's browser. Empty: no canvas tab is live and no reading tab opens.
    std::shared_ptr<AgentPageBrowser> browser;
    // Office documents to PDF. Empty: soffice.
    PdfConverter to_pdf;
    // Publishes a chat's reply notification. Empty: notifications are not in this build (logged once).
    std::function<void(const framework::AppHandle&, const std::string& chat_id, const std::string& answer)> publish_reply;
};

} // namespace merivane::agent
