#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app_handle.hpp"
#include "plugins/agent/agent_error.hpp"
#include "support/files/path_utils.hpp"
#include "support/json.hpp"

namespace merivane::agent {

class AgentBridge;

inline constexpr std::size_t kMaxAttachments = 10;
inline constexpr std::uint64_t kMaxAttachmentTotal = 50ull * 1024 * 1024;
inline constexpr std::uint64_t kBinaryAttachmentLimit = 20ull * 1024 * 1024;
inline constexpr std::uint64_t kTextAttachmentLimit = 512ull * 1024;
inline constexpr std::uint64_t kHtmlAttachmentLimit = 358400;

// Office documents (docx, pptx) to PDF bytes; failure is the converter's text.
using PdfConverter = std::function<Result<std::string>(const std::filesystem::path&)>;
// The converter of this build: soffice in headless mode through process::run, with a private
// profile, a minimal environment and 120 s.
PdfConverter office_pdf_converter();

// A file the user attached, by its canonical path, opened for one ask: its folder with no link in
// any component, then the file beneath that folder's descriptor without following a link, so a
// file deleted or replaced since it was chosen is read as it is now, and a link swapped in
// anywhere fails the open. The program's private files are refused by name, and once open by
// device and inode ("<path> is not available to the agent"). O_NONBLOCK: a FIFO cannot hold
// the open. A missing file fails with the operating system's text.
Result<files::FileDescriptor> open_user_attachment(const std::filesystem::path& canonical,
                                                   const std::vector<std::string>& private_paths);

// The user message of a request with files: the prompt as a text part, then one part per file
// in the Chat Completions form ("text", "image_url" data URL, "input_audio", "file" PDF). Fails
// the request above 10 files, on a file that cannot be opened or inspected (4605, each opened
// again by open_user_attachment with `private_paths`) or above 50 MiB in total; any other
// trouble with a file skips it and names it in a note appended to the prompt. Reads regular
// files only, and never more than the kind's limit plus one byte.
AgentResult<Json> build_document_message(std::string prompt, std::vector<std::filesystem::path> attachments,
                                         const std::vector<std::string>& private_paths,
                                         const PdfConverter& to_pdf = office_pdf_converter());

// A document a tool collected: its path, and the file as the tool opened it once approved (read
// through that descriptor, never opened again by the path); none for files of the program's own.
struct AgentDocument {
    std::filesystem::path path;
    std::shared_ptr<const files::FileDescriptor> opened;
};

// The re-ask's message: the user's attachments under the rules above, then the documents the
// tools collected for as long as they fit (10 files, 50 MiB by metadata); those that do not fit
// are left out and named in the note.
AgentResult<Json> build_document_message_with_collected(std::string prompt, std::vector<std::filesystem::path> attachments,
                                                        std::vector<AgentDocument> collected,
                                                        const std::vector<std::string>& private_paths,
                                                        const PdfConverter& to_pdf = office_pdf_converter());

// 4627 "Attachments are too large together (maximum 50 MiB)"; the total changes only on success.
AgentResult<void> add_to_attachment_total(std::uint64_t& total, std::uint64_t size);

// The documents tools collect during one request, in order of first addition.
class AgentDocumentState {
public:
    // False when the path (compared component by component) is already there.
    bool add(const std::filesystem::path& path, std::shared_ptr<const files::FileDescriptor> opened = nullptr);
    std::vector<AgentDocument> take();

private:
    std::mutex mutex_;
    std::vector<AgentDocument> documents_;
};

// Shared by all tools of one request (each holds a copy).
struct AgentToolContext {
    framework::AppHandle app;
    std::shared_ptr<AgentBridge> bridge;
    std::optional<std::string> source_chat_id;
    std::shared_ptr<AgentDocumentState> documents;
};
AgentToolContext new_agent_tool_context(framework::AppHandle app, std::shared_ptr<AgentBridge> bridge,
                                        std::optional<std::string> source_chat_id);

inline constexpr std::string_view kDocumentStateUnavailable = "Agent document state is unavailable";
// `opened`: the file as the tool opened it, which the re-ask reads instead of the path.
Result<> load_agent_document(const AgentToolContext& context, const std::filesystem::path& path,
                                                     std::shared_ptr<const files::FileDescriptor> opened = nullptr);
// The file's name ("page.html" without one), or 506.
AgentResult<std::string> attach_document(const AgentToolContext& context, const std::filesystem::path& path);
Result<std::vector<AgentDocument>> take_agent_documents(const AgentToolContext& context);

} // namespace merivane::agent
