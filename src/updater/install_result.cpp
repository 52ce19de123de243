/*
 * Reads and writes the installation result as JSON. Reading takes the file's text through a
 * repeated-key check to the wire codec, and read_install_result turns a failure at any of these
 * steps into an empty optional. Writing fills a temporary sibling first and renames it last, so a
 * reader of the target sees either the previous content or the complete new one.
 */
#include "updater/install_result.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "support/files.hpp"
#include "support/json.hpp"
#include "support/random.hpp"
#include "support/json/codec_instances.hpp"

namespace merivane::updater {

namespace {

std::string random_suffix() {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    auto token = random::hex_token(6);
    std::string out;
    // Two hex digits give one byte, reduced to an index into the 62 characters: "3e" is 62 and
    // gives 'A', "ff" is 255 and gives 'H'.
    for (std::size_t i = 0; i < 6; ++i) out += alphabet[std::stoul(token.substr(i * 2, 2), nullptr, 16) % alphabet.size()];
    return out;
}

// The engine's object reader tolerates repeated keys; the file format does not.
bool has_repeated_top_level_key(std::string_view text) {
    std::set<std::string> seen;
    bool repeated = false;
    auto callback = [&](int depth, Json::parse_event_t event, Json& value) {
        // Depth 1 is the outermost object, so repeats inside nested objects pass.
        if (event == Json::parse_event_t::key && depth == 1 && !seen.insert(value.get<std::string>()).second) repeated = true;
        return true;
    };
    // With exceptions off, malformed text yields a discarded value here; reporting it is left to
    // wire::read_text.
    Json parsed = Json::parse(text, callback, false);
    (void)parsed;
    return repeated;
}

} // namespace

std::string install_result_text(const InstallResult& result) { return wire::to_text(result); }

Result<InstallResult> parse_install_result(std::string_view text) {
    if (has_repeated_top_level_key(text)) return fail("duplicate field");
    return wire::read_text<InstallResult>(text);
}

std::optional<InstallResult> read_install_result(const std::filesystem::path& path) {
    auto text = files::read_text(path);
    if (!text) return std::nullopt;
    auto parsed = parse_install_result(*text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

WinResult<void> write_install_result(const std::filesystem::path& path, const InstallResult& result) {
    auto folder = path.parent_path();
    if (folder.empty()) return fail("missing result directory");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(Error(ec.message()));
    auto temp = folder / (".tmp" + random_suffix());
    // O_EXCL turns an existing file of that name into an error instead of writing into it.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(Error(std::strerror(errno)));
    auto text = install_result_text(result);
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    // Saved before close and remove, which may overwrite errno.
    int code = errno;
    ::close(fd);
    if (!ok) {
        std::filesystem::remove(temp, ec);
        return fail(Error(std::strerror(code)));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        code = errno;
        std::filesystem::remove(temp, ec);
        return fail(persist_error(std::strerror(code)));
    }
    return {};
}

} // namespace merivane::updater

namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(updater::InstallResult)
} // namespace merivane::wire
