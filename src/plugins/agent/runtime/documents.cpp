/*
 * Turns a prompt and files into the JSON content array of one chat message, and keeps the queue of
 * documents that agent tools collect. Tools add to a mutex-guarded state, which
 * take_agent_documents empties. The message builder opens the user's files, checks counts and
 * sizes, then has doc_part encode each file according to its extension. User files that cannot be
 * opened or are too many or too large fail the whole message; collected documents that do not fit,
 * and files that fail while being encoded, are skipped and named in a note added to the prompt.
 */
#include "plugins/agent/runtime/documents.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include "support/ascii.hpp"
#include "support/base64.hpp"
#include "support/log.hpp"
#include "support/json/utf8.hpp"

#include "platform/desktop_bus/peer_text.hpp"
#include "plugins/agent/tools/fs_tools/private_paths.hpp"
#include "support/files/path_components.hpp"
#include "support/files/path_utils.hpp"
#include "support/process.hpp"
#include "support/random.hpp"

namespace merivane::agent {

namespace fs = std::filesystem;

namespace {

// The kind picks the reader, the size limit and the shape of the JSON part in doc_part. A document
// is sent as PDF, converted first if need be; video is refused.
enum class DocKind { image, audio, document, video, html, text };

struct DocKindInfo {
    DocKind kind;
    std::string_view format;  // image MIME subtype or audio format
};

// Lower case and without the dot, so "Scan.JPG" gives jpg. A name without an extension, a dot-file
// such as .profile and an extension that is not UTF-8 give an empty string, which doc_kind treats
// as text.
std::string doc_extension(const fs::path& path) {
    std::string ext = path.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    if (!wire::utf8::valid(ext)) return {};
    return ascii::lower(ext);
}

// Goes by the extension alone, not by the content. An extension outside the table counts as text,
// so source code needs no entry, and an unknown binary format is turned away later by the UTF-8
// check in doc_part. The format is the spelling the request carries: jpg gives jpeg, aif gives
// aiff, svg gives svg+xml.
DocKindInfo doc_kind(const std::string& ext) {
    static const std::pair<std::string_view, DocKindInfo> table[] = {
        {"jpg", {DocKind::image, "jpeg"}},  {"jpeg", {DocKind::image, "jpeg"}}, {"png", {DocKind::image, "png"}},
        {"gif", {DocKind::image, "gif"}},   {"webp", {DocKind::image, "webp"}}, {"heic", {DocKind::image, "heic"}},
        {"heif", {DocKind::image, "heif"}}, {"svg", {DocKind::image, "svg+xml"}}, {"wav", {DocKind::audio, "wav"}},
        {"mp3", {DocKind::audio, "mp3"}},   {"aif", {DocKind::audio, "aiff"}},  {"aiff", {DocKind::audio, "aiff"}},
        {"aac", {DocKind::audio, "aac"}},   {"ogg", {DocKind::audio, "ogg"}},   {"flac", {DocKind::audio, "flac"}},
        {"m4a", {DocKind::audio, "m4a"}},   {"pdf", {DocKind::document, ""}},   {"docx", {DocKind::document, ""}},
        {"pptx", {DocKind::document, ""}},  {"mov", {DocKind::video, ""}},      {"mp4", {DocKind::video, ""}},
        {"m4v", {DocKind::video, ""}},      {"avi", {DocKind::video, ""}},      {"mkv", {DocKind::video, ""}},
        {"wmv", {DocKind::video, ""}},      {"flv", {DocKind::video, ""}},      {"mpg", {DocKind::video, ""}},
        {"webm", {DocKind::video, ""}},     {"mpeg", {DocKind::video, ""}},     {"htm", {DocKind::html, ""}},
        {"html", {DocKind::html, ""}},
    };
    for (const auto& [name, info] : table)
        if (name == ext) return info;
    return {DocKind::text, ""};
}

// The name goes into the JSON and the prompt, so an empty one or one that is not valid UTF-8 is
// replaced by a fixed word.
std::string doc_display_name(const fs::path& path) {
    std::string name = path.filename().string();
    if (name.empty() || !wire::utf8::valid(name)) return "attachment";
    return name;
}

// An attachment's path as an error names it: its start, as a peer's path is named.
std::string doc_path_text(const fs::path& path) { return platform::desktop_bus::peer_location_text(path.native()); }

// Whole units, rounded down: 524288 gives 512 KiB, 1572864 gives 1 MiB.
std::string doc_limit_text(std::uint64_t limit) {
    if (limit < 1024 * 1024) return fmt::format("{} KiB", limit / 1024);
    return fmt::format("{} MiB", limit / (1024 * 1024));
}

types::Error doc_too_large(std::string_view label, std::uint64_t limit, const fs::path& path) {
    return {4606, fmt::format("{} is too large to attach (maximum {}): {}", label, doc_limit_text(limit), doc_path_text(path))};
}

// A file to read: by its path, or through the descriptor that the ask opened (the user's files) or
// that a tool opened when it was approved.
struct DocSource {
    // A reference, so the path must outlive the source. Sources are made for the length of a call
    // and not stored.
    const fs::path& path;
    // Negative means that the path is opened when needed. Otherwise the descriptor is borrowed:
    // its owner must keep it open while the source is in use.
    int fd = -1;
};

// Asks the descriptor if there is one, so the size is that of the opened file even when the path
// now leads elsewhere. Anything other than a regular file reports 0 and passes the size checks;
// doc_open_regular refuses it afterwards.
AgentResult<std::uint64_t> doc_metadata_size(const DocSource& source) {
    struct stat st {};
    if (source.fd >= 0 ? ::fstat(source.fd, &st) != 0 : ::stat(source.path.c_str(), &st) != 0) {
        const int error = errno; // before the text is made
        return agent_fail(4605, fmt::format("Failed to inspect {}: {}", doc_path_text(source.path), std::strerror(error)));
    }
    return S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The source's descriptor, or the path opened now; closed on leaving when opened here.
class DocOpen {
public:
    // O_NONBLOCK keeps the opening of a FIFO without a writer from waiting, so that the caller
    // gets as far as its regular-file check. If the open fails, fd() is negative and errno still
    // holds the reason, which has to be read before another call changes it.
    explicit DocOpen(const DocSource& source)
        : fd_(source.fd >= 0 ? source.fd : ::open(source.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)),
          owned_(source.fd < 0) {}
    ~DocOpen() {
        if (owned_ && fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    DocOpen(const DocOpen&) = delete;
    DocOpen& operator=(const DocOpen&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
    bool owned_;
};

// read() at an offset: a descriptor held for a later request is read from its start whatever
// was read of it before.
ssize_t doc_read_at(int fd, void* data, std::size_t size, std::uint64_t offset) {
    return ::pread(fd, data, size, static_cast<off_t>(offset));
}

// The document keeps ownership of its descriptor, so it must outlive the source made here.
DocSource doc_source(const AgentDocument& document) { return {document.path, document.opened ? document.opened->get() : -1}; }

// Checks the metadata's size against the limit, then opens the file into `opened` and checks that
// what is open is a regular file: its size as open, or the failure both readers answer.
AgentResult<std::uint64_t> doc_open_regular(const DocSource& source, std::string_view label, std::uint64_t limit,
                                            std::optional<DocOpen>& opened) {
    const fs::path& path = source.path;
    auto size = doc_metadata_size(source);
    if (!size) return fail(size.error());
    if (*size > limit) return fail(doc_too_large(label, limit, path));
    // Opened in the caller's optional, so the descriptor stays open after the return and the
    // caller reads the very file that is checked below.
    opened.emplace(source);
    const int fd = opened->fd();
    if (fd < 0) {
        const int error = errno; // before the text is made
        return agent_fail(4607, fmt::format("Failed to read {}: {}", doc_path_text(path), std::strerror(error)));
    }
    struct stat st {};
    // Checked again on the descriptor, because the path may have come to name another file since
    // its size was taken. The size returned is this later one and is not held to the limit here,
    // which is why both readers cap it themselves.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return agent_fail(4607, fmt::format("Failed to read {}: not a regular file", doc_path_text(path)));
    return static_cast<std::uint64_t>(st.st_size);
}

// The whole file, if it is a regular file within the limit: never more than limit + 1 bytes are
// read, whatever the metadata said, and a FIFO or device is refused before it can block.
AgentResult<std::string> read_attachment_file(const DocSource& source, std::string_view label, std::uint64_t limit) {
    const fs::path& path = source.path;
    std::optional<DocOpen> opened;
    auto open_size = doc_open_regular(source, label, limit, opened);
    if (!open_size) return fail(open_size.error());
    const int fd = opened->fd();
    // Filled by read() directly: no zero-filling of buffers that are overwritten anyway.
    std::string bytes;
    std::size_t got = 0;
    int read_error = 0;
    // One byte more than expected, so that a short round proves the end of the file. A file of 100
    // bytes asks for 101, gets 100 and the loop ends after one round.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(*open_size, limit) + 1);
    for (;;) {
        // The bytes of earlier rounds are kept when the string grows, so a further round continues
        // at offset got. The string ends up exactly got bytes long.
        bytes.resize_and_overwrite(want, [&](char* data, std::size_t size) {
            while (got < size) {
                const ssize_t n = doc_read_at(fd, data + got, size - got, got);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) read_error = errno;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            return got;
        });
        if (read_error != 0 || got < want || got > limit) break;
        // The file grew while it was read. From a want of 101 the next one is 4298, and it stops
        // at limit + 1: filling that proves the file too large without reading the rest.
        want = static_cast<std::size_t>(std::min<std::uint64_t>(want * 2ull + 4096, limit + 1));
    }
    if (read_error != 0) return agent_fail(4607, fmt::format("Failed to read {}: {}", doc_path_text(path), std::strerror(read_error)));
    if (got > limit) return fail(doc_too_large(label, limit, path));
    return bytes;
}

// `prefix` followed by the bytes in Base64, encoded in place.
std::string doc_base64(std::string_view bytes, std::string_view prefix = {}) {
    std::string out;
    // The size is an upper estimate; the string is cut to the length the callback returns.
    out.resize_and_overwrite(prefix.size() + base64::encoded_size(bytes.size()) + 1, [&](char* data, std::size_t) {
        std::copy(prefix.begin(), prefix.end(), data);
        return prefix.size() + base64::encode_into(data + prefix.size(), bytes);
    });
    return out;
}

// `prefix` and the file in Base64, read in small blocks and encoded straight into the result,
// with the byte count: the same checks and failures as read_attachment_file, without holding
// the raw bytes. A file that grew after its metadata was read takes the plain path.
AgentResult<std::pair<std::string, std::uint64_t>> read_attachment_base64(const DocSource& source, std::string_view label,
                                                                          std::uint64_t limit, std::string_view prefix) {
    const fs::path& path = source.path;
    std::optional<DocOpen> opened;
    auto open_size = doc_open_regular(source, label, limit, opened);
    if (!open_size) return fail(open_size.error());
    const int fd = opened->fd();
    // The file may have grown past the limit since the metadata check, so the buffer is sized for
    // the limit at most. The probe after the loop then finds the surplus.
    const std::uint64_t expected = std::min<std::uint64_t>(*open_size, limit);
    // A multiple of 3, because Base64 turns 3 bytes into 4 characters and a full block therefore
    // encodes without padding.
    constexpr std::size_t kBlock = 3 * 16 * 1024;
    std::vector<unsigned char> block(kBlock);
    std::uint64_t got = 0;
    int read_error = 0;
    std::string out;
    out.resize_and_overwrite(prefix.size() + base64::encoded_size(expected) + 1, [&](char* data, std::size_t) {
        std::copy(prefix.begin(), prefix.end(), data);
        char* at = data + prefix.size();
        const auto encode = [&](std::size_t count) {
            return base64::encode_into(at, std::string_view(reinterpret_cast<const char*>(block.data()), count));
        };
        std::size_t carry = 0;
        while (got < expected) {
            // Reads behind the bytes carried over, and not beyond the expected size, because the
            // output buffer was sized for that many.
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock - carry, expected - got));
            const ssize_t n = doc_read_at(fd, block.data() + carry, want, got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) read_error = errno;
            // Zero means that the file shrank after its size was taken. What was read so far is
            // still encoded, and got holds the true count.
            if (n <= 0) break;
            got += static_cast<std::uint64_t>(n);
            const std::size_t avail = carry + static_cast<std::size_t>(n);
            // Only whole groups of 3 are encoded, since padding in the middle would corrupt the
            // text. If a read returns 49150 bytes, 49149 are encoded and the last one moves to the
            // front of the block, where the next read continues after it.
            const std::size_t whole = avail - avail % 3;
            at += encode(whole);
            carry = avail - whole;
            std::copy(block.begin() + static_cast<std::ptrdiff_t>(whole), block.begin() + static_cast<std::ptrdiff_t>(avail), block.begin());
        }
        // The 0 to 2 bytes left at the end; this is the one place where padding can arise.
        at += encode(carry);
        return static_cast<std::size_t>(at - data);
    });
    // Tries to read one byte behind the last one encoded: getting it means that the file is longer
    // than expected and the text in out is incomplete.
    char probe = 0;
    ssize_t more = 0;
    do {
        more = read_error == 0 ? doc_read_at(fd, &probe, 1, got) : 0;
    } while (more < 0 && errno == EINTR);
    if (read_error != 0) return agent_fail(4607, fmt::format("Failed to read {}: {}", doc_path_text(path), std::strerror(read_error)));
    if (more > 0) {
        // Starts over from the first byte, with a buffer that can grow. This is also where a file
        // that outgrew the limit gets its error.
        auto bytes = read_attachment_file(source, label, limit);
        if (!bytes) return fail(bytes.error());
        return std::pair{doc_base64(*bytes, prefix), static_cast<std::uint64_t>(bytes->size())};
    }
    return std::pair{std::move(out), got};
}

// {"type": type, type: {key: value, ...}} with the values moved in, never copied (an initializer
// list would copy every Base64 text once more).
Json doc_part_object(const char* type, const char* key, std::string value, const char* key2 = nullptr, std::string value2 = {}) {
    // With input_audio and the keys data and format this gives {"type": "input_audio",
    // "input_audio": {"data": ..., "format": "mp3"}}. A null key2 leaves the second value out.
    Json inner = Json::object();
    inner[key] = std::move(value);
    if (key2) inner[key2] = std::move(value2);
    Json part = Json::object();
    part["type"] = type;
    part[type] = std::move(inner);
    return part;
}

// The converter takes a path: an opened document is converted from a private copy of its bytes.
Result<std::string> convert_opened(const DocSource& source, const PdfConverter& to_pdf) {
    auto bytes = read_attachment_file(source, "Document", kBinaryAttachmentLimit);
    if (!bytes) return fail(bytes.error());
    std::error_code ec;
    std::string folder = (fs::temp_directory_path(ec) / "merivane-doc-XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself and creates the folder with access
    // for the owner only, so folder holds the real name from here on.
    if (ec || ::mkdtemp(folder.data()) == nullptr) return fail(std::string(std::strerror(errno)));
    // The copy keeps the file's name, because the converter goes by the extension and names its
    // output after the input.
    const fs::path copy = fs::path(folder) / source.path.filename();
    Result<std::string> pdf = fail(std::string());
    if (auto written = files::write_temp_file(copy.string(), *bytes); !written) pdf = fail(written.error());
    else pdf = to_pdf(copy);
    // Runs whether or not the conversion worked; the PDF is already in memory by then.
    fs::remove_all(folder, ec);
    return pdf;
}

// A PDF is read as it is; docx and pptx go through the converter, by way of a copy if the source
// has a descriptor. An empty to_pdf is allowed and fails just the files that need converting, with
// the reason attached to error 4609.
AgentResult<std::string> document_to_pdf(const DocSource& source, const std::string& ext, const PdfConverter& to_pdf) {
    const fs::path& path = source.path;
    if (ext == "docx" || ext == "pptx") {
        auto pdf = !to_pdf        ? Result<std::string>(fail("no converter"))
                   : source.fd >= 0 ? convert_opened(source, to_pdf)
                                    : to_pdf(path);
        if (!pdf) return agent_fail(4609, fmt::format("Failed to convert {} to PDF", doc_path_text(path)), pdf.error());
        return std::move(*pdf);
    }
    if (ext == "pdf") return read_attachment_file(source, "PDF", kBinaryAttachmentLimit);
    return agent_fail(4610, fmt::format("Unsupported document attachment: {}", doc_path_text(path)));
}

// One file's part, or the reason it is skipped.
AgentResult<Json> doc_part(const DocSource& source, std::uint64_t& total, const PdfConverter& to_pdf) {
    const fs::path& path = source.path;
    const std::string ext = doc_extension(path);
    const DocKindInfo info = doc_kind(ext);
    switch (info.kind) {
    case DocKind::image:
    case DocKind::audio: {
        const bool image = info.kind == DocKind::image;
        const std::string prefix = image ? fmt::format("data:image/{};base64,", info.format) : std::string();
        auto encoded = read_attachment_base64(source, image ? "Image" : "Audio", kBinaryAttachmentLimit, prefix);
        if (!encoded) return fail(encoded.error());
        // Counts the bytes of the file, not the Base64 text, which is about a third longer.
        if (auto added = add_to_attachment_total(total, encoded->second); !added) return fail(added.error());
        if (image) return doc_part_object("image_url", "url", std::move(encoded->first));
        return doc_part_object("input_audio", "data", std::move(encoded->first), "format", std::string(info.format));
    }
    case DocKind::document: {
        // Measured before the conversion, so an oversized file does not start the converter. The
        // PDF is measured again below, because its size does not follow from the source's and it
        // is what gets sent and counted.
        auto size = doc_metadata_size(source);
        if (!size) return fail(size.error());
        if (*size > kBinaryAttachmentLimit) return fail(doc_too_large("Document", kBinaryAttachmentLimit, path));
        auto pdf = document_to_pdf(source, ext, to_pdf);
        if (!pdf) return fail(pdf.error());
        if (pdf->size() > kBinaryAttachmentLimit) return fail(doc_too_large("PDF", kBinaryAttachmentLimit, path));
        if (auto added = add_to_attachment_total(total, pdf->size()); !added) return fail(added.error());
        std::string name = doc_display_name(path);
        // The name has to match the content sent: report.docx is announced as report.pdf.
        if (ext != "pdf") name = fs::path(name).replace_extension("pdf").string();
        return doc_part_object("file", "filename", std::move(name), "file_data", doc_base64(*pdf, "data:application/pdf;base64,"));
    }
    case DocKind::video: return agent_fail(4611, fmt::format("Unsupported file type for attachments: {}", doc_path_text(path)));
    case DocKind::html:
    case DocKind::text: {
        const bool html = info.kind == DocKind::html;
        auto bytes = read_attachment_file(source, html ? "HTML file" : "Text file", html ? kHtmlAttachmentLimit : kTextAttachmentLimit);
        if (!bytes) return fail(bytes.error());
        if (auto added = add_to_attachment_total(total, bytes->size()); !added) return fail(added.error());
        // The content goes into the JSON as text, which must be UTF-8. A binary file with an
        // unknown extension ends here.
        if (!wire::utf8::valid(*bytes))
            return agent_fail(4611, fmt::format("Unsupported binary file type for the OpenAI provider: {}", doc_path_text(path)));
        return Json{{"type", "text"}, {"text", fmt::format("Attached file: {}\n\n{}", doc_display_name(path), *bytes)}};
    }
    }
    return agent_fail(4611, fmt::format("Unsupported file type for attachments: {}", doc_path_text(path)));
}

std::optional<fs::path> office_program() {
    // The first candidate that may be executed wins; PATH is not searched.
    for (const char* candidate : {"/usr/bin/soffice", "/usr/lib/libreoffice/program/soffice"})
        if (::access(candidate, X_OK) == 0) return fs::path(candidate);
    return std::nullopt;
}

} // namespace

// Leaves total unchanged on failure, so a smaller file can still fit after a large one was
// refused: at 40 MiB a file of 15 MiB fails, and one of 5 MiB then brings the total to 45. A sum
// that would overflow is taken as the largest value and so refused, instead of wrapping round to a
// small one.
AgentResult<void> add_to_attachment_total(std::uint64_t& total, std::uint64_t size) {
    const std::uint64_t sum = size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                                       : total + size;
    if (sum > kMaxAttachmentTotal) return agent_fail(4627, "Attachments are too large together (maximum 50 MiB)");
    total = sum;
    return {};
}

// Checks the path against the private paths, opens the file by way of its parent folder, then
// checks the open file as well. The caller should read through the returned descriptor: opening
// the path again could reach a file that was not checked.
Result<files::FileDescriptor> open_user_attachment(const fs::path& canonical, const std::vector<std::string>& private_paths) {
    const std::string path = canonical.string();
    if (auto refused = tools::refuse_private_path(private_paths, path)) return fail(*refused);
    std::string parent;
    const std::string name = files::file_name_of(path);
    // A path without a parent or a file name, such as the root, cannot be a file and is reported
    // as a directory.
    if (!files::parent_of(path, parent) || name.empty()) return fail(files::os_error(EISDIR));
    // The file is opened relative to this folder, so swapping a folder on the path afterwards does
    // not change which file is reached.
    auto folder = files::open_without_links(parent, O_RDONLY | O_DIRECTORY);
    if (!folder) return fail(folder.error());
    files::FileDescriptor dir(*folder);
    // O_NOFOLLOW: a link at the name itself fails with ELOOP.
    files::FileDescriptor file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) return fail(files::os_error(errno));
    // The first check saw only the path's text; this one gets the descriptor and so judges the
    // file that was really opened.
    if (auto refused = tools::refuse_private_file(private_paths, file.get(), path)) return fail(*refused);
    return file;
}

AgentResult<Json> build_document_message(std::string prompt, std::vector<fs::path> attachments,
                                         const std::vector<std::string>& private_paths, const PdfConverter& to_pdf) {
    return build_document_message_with_collected(std::move(prompt), std::move(attachments), {}, private_paths, to_pdf);
}

AgentResult<Json> build_document_message_with_collected(std::string prompt, std::vector<fs::path> files,
                                                        std::vector<AgentDocument> collected,
                                                        const std::vector<std::string>& private_paths, const PdfConverter& to_pdf) {
    // Checked before anything is opened. Too many user files fail the request, whereas surplus
    // collected documents are merely skipped.
    if (files.size() > kMaxAttachments)
        return agent_fail(4625, fmt::format("Too many attachments: {} (maximum {})", files.size(), kMaxAttachments));
    // The user's files are opened again for this ask, each read through that opening: one
    // deleted or swapped for a link since it was chosen fails the request here.
    std::vector<AgentDocument> attachments;
    attachments.reserve(files.size());
    for (auto& path : files) {
        auto opened = open_user_attachment(path, private_paths);
        if (!opened) return agent_fail(4605, fmt::format("Failed to inspect {}", doc_path_text(path)),
                                             Error(platform::desktop_bus::text_naming_location(opened.error().render(), path.native())));
        // The shared descriptor keeps the file open until the message is built, so sizing, reading
        // and converting all work on the same file.
        attachments.push_back({std::move(path), std::make_shared<const files::FileDescriptor>(std::move(*opened))});
    }
    std::uint64_t sum = 0;
    for (const auto& document : attachments) {
        auto size = doc_metadata_size(doc_source(document));
        if (!size) return fail(size.error());
        // Stops at the largest value instead of wrapping, so the check below still fails.
        sum = *size > std::numeric_limits<std::uint64_t>::max() - sum ? std::numeric_limits<std::uint64_t>::max() : sum + *size;
    }
    // From here on sum is at most the maximum, and the loop below keeps it so; its subtraction
    // kMaxAttachmentTotal - sum relies on that.
    if (sum > kMaxAttachmentTotal) return agent_fail(4626, "Attachments are too large together (maximum 50 MiB)");

    // Collected documents join while they fit; the others are named in the note.
    std::vector<std::pair<std::string, std::string>> skipped;
    // Counted before the loop, since attachments grows in it: with 2 user files and 12 collected
    // documents, a skip message says 14.
    const std::size_t offered = attachments.size() + collected.size();
    for (auto& document : collected) {
        if (attachments.size() == kMaxAttachments) {
            skipped.emplace_back(doc_display_name(document.path),
                                 fmt::format("Too many attachments: {} (maximum {})", offered, kMaxAttachments));
            continue;
        }
        // A document whose size cannot be read joins all the same and adds nothing to sum.
        // doc_part then meets the failure and its reason goes into the note.
        auto size = doc_metadata_size(doc_source(document));
        if (size && *size > kMaxAttachmentTotal - sum) {
            skipped.emplace_back(doc_display_name(document.path), "Attachments are too large together (maximum 50 MiB)");
            continue;
        }
        if (size) sum += *size;
        attachments.push_back(std::move(document));
    }
    // Logs the documents skipped so far; the loop below logs its own, so none is logged twice.
    for (const auto& [name, message] : skipped) log::warn("[build_document_message] Skipping attachment {}: {}", name, message);

    // A second budget, made of the bytes really sent, while sum came from metadata. A file that
    // passed the first can fail here, for instance if its PDF is larger than the original.
    std::uint64_t total = 0;
    Json parts = Json::array();
    for (const auto& document : attachments) {
        auto part = doc_part(doc_source(document), total, to_pdf);
        // A failure at this stage costs one file and not the message, for the user's files too.
        if (part) {
            parts.push_back(std::move(*part));
            continue;
        }
        const std::string name = doc_display_name(document.path);
        log::warn("[build_document_message] Skipping attachment {}: {}", name, part.error());
        skipped.emplace_back(name, part.error().render());
    }
    // The model reads this note, so it can tell the user what it did not see. The result has one
    // line for each file, such as "- clip.mov: " followed by the reason.
    if (!skipped.empty()) {
        prompt += "\n\n[The following attachments could not be processed and were skipped:\n";
        for (std::size_t i = 0; i < skipped.size(); ++i) {
            if (i > 0) prompt += "\n";
            prompt += fmt::format("- {}: {}", skipped[i].first, skipped[i].second);
        }
        prompt += "]";
    }
    // Put together last because the note had to be added to the prompt first. The prompt is the
    // first part, and the files follow in the order they were accepted, the user's before the
    // collected ones.
    Json message = Json::array();
    message.push_back({{"type", "text"}, {"text", std::move(prompt)}});
    for (auto& part : parts) message.push_back(std::move(part));
    return message;
}

PdfConverter office_pdf_converter() {
    // The program is looked up at each conversion, so creating the converter succeeds on a machine
    // without it and the failure appears when a document needs it.
    return [](const fs::path& path) -> Result<std::string> {
        auto program = office_program();
        if (!program) return fail(std::string("the office converter is not installed"));
        std::error_code ec;
        // Each conversion has its own folder for profile, output and log, so that parallel runs do
        // not meet.
        const fs::path work = fs::temp_directory_path(ec) / ("merivane-pdf-" + random::hex_token(8));
        fs::create_directories(work / "out", ec);
        if (ec) return fail(ec.message());
        fs::permissions(work, fs::perms::owner_all, ec);
        const process::Launch launch{
            .program = *program,
            .args = {"-env:UserInstallation=file://" + (work / "profile").string(), "--headless", "--norestore",
                     "--convert-to", "pdf", "--outdir", (work / "out").string(), fs::absolute(path).string()},
            .env = {"PATH=/usr/bin:/bin", "HOME=" + work.string(), "LANG=C.UTF-8", "TMPDIR=" + work.string()},
            .output = work / "log.txt",
        };
        auto ran = process::run(launch, std::chrono::seconds(120));
        Result<std::string> result = fail(std::string());
        if (!ran) {
            result = fail(ran.error());
        } else {
            // The converter names its output after the input: slides.pptx gives out/slides.pdf. If
            // no such file was written, the read below fails and supplies the error.
            const fs::path pdf = work / "out" / fs::path(path.filename()).replace_extension("pdf");
            auto bytes = read_attachment_file(DocSource{pdf}, "PDF", kBinaryAttachmentLimit);
            if (bytes) result = std::move(*bytes);
            else result = fail(bytes.error());
        }
        // The PDF has to be read into memory before this, as the folder goes on success and on
        // failure.
        fs::remove_all(work, ec);
        return result;
    };
}

// Returns false for a path already queued; the first entry and its descriptor stay. Paths are
// compared as written, so two spellings of one file count as two. The lock covers search and
// insertion together, or two threads could both add the same path.
bool AgentDocumentState::add(const fs::path& path, std::shared_ptr<const files::FileDescriptor> opened) {
    std::lock_guard lock(mutex_);
    if (std::find_if(documents_.begin(), documents_.end(), [&](const AgentDocument& d) { return d.path == path; }) != documents_.end())
        return false;
    documents_.push_back({path, std::move(opened)});
    return true;
}

// Copying and emptying happen under one lock, so each entry is handed out once and none added
// meanwhile is lost. A path taken earlier can be queued again.
std::vector<AgentDocument> AgentDocumentState::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(documents_, {});
}

// Each context starts with an empty document state of its own, so requests do not see each other's
// documents.
AgentToolContext new_agent_tool_context(framework::AppHandle app, std::shared_ptr<AgentBridge> bridge,
                                        std::optional<std::string> source_chat_id) {
    return AgentToolContext{std::move(app), std::move(bridge), std::move(source_chat_id), std::make_shared<AgentDocumentState>()};
}

// Queuing the same path twice is a success, since the document will be sent either way. The one
// failure is a context without a document state.
Result<> load_agent_document(const AgentToolContext& context, const fs::path& path,
                                                     std::shared_ptr<const files::FileDescriptor> opened) {
    if (!context.documents) return fail(std::string(kDocumentStateUnavailable));
    context.documents->add(path, std::move(opened));
    return {};
}

// Queues the page and returns the name to report for it; nothing is read yet, so the file must
// still be there when the message is built. The fallback name changes only the text returned, not
// the queued path.
AgentResult<std::string> attach_document(const AgentToolContext& context, const fs::path& path) {
    std::string name = path.filename().string();
    if (name.empty()) name = "page.html";
    if (auto loaded = load_agent_document(context, path); !loaded) {
        log::warn("[attach_document] failed to queue page attachment: {}", loaded.error());
        return agent_fail(506, "The page could not be attached to the request");
    }
    return name;
}

// An empty list means that no tool collected anything, while a context without a state is an
// error.
Result<std::vector<AgentDocument>> take_agent_documents(const AgentToolContext& context) {
    if (!context.documents) return fail(std::string(kDocumentStateUnavailable));
    return context.documents->take();
}

} // namespace merivane::agent
