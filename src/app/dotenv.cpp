/*
 * Finds a .env file by walking from a folder up to the root and copies its variables into the
 * process environment. load_dotenv starts the walk at the working directory. load_dotenv_from
 * takes the first file read_trusted_dotenv accepts, cuts it into lines and passes each through
 * parse_dotenv_line and dotenv_may_set before setting it. Variables are set one by one as lines
 * are read, so an early stop leaves the earlier ones in place.
 */
#include "app/dotenv.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "support/ascii.hpp"
#include "support/env.hpp"

namespace merivane::app {

namespace {

// A dot is accepted anywhere, a digit anywhere but first: "a.b1" passes, "1a" and "" do not. The
// casts to unsigned char are needed because the cctype functions are undefined for negative char
// values.
bool valid_key(std::string_view key) {
    if (key.empty() || std::isdigit(static_cast<unsigned char>(key.front()))) return false;
    for (char c : key)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return false;
    return true;
}

} // namespace

// Looks at names and file types only, not at owner or mode, so it can return a file that
// load_dotenv_from would pass over.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start) {
    std::error_code ec;
    auto dir = std::filesystem::absolute(start, ec);
    if (ec) return std::nullopt;
    for (;;) {
        auto candidate = dir / ".env";
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
        // The parent of "/" is "/" itself; without this comparison the loop would never end.
        if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
        dir = dir.parent_path();
    }
}

std::optional<std::string> untrusted_dotenv_reason(std::uint32_t owner, std::uint32_t mode) {
    if (owner != ::geteuid() && owner != 0) return fmt::format("it is owned by another user (uid {})", owner);
    // Only write bits count: mode 0644 passes, 0664 is refused for its group write bit.
    if ((mode & (S_IWGRP | S_IWOTH)) != 0) return std::string("group or others may write it");
    return std::nullopt;
}

bool dotenv_may_set(std::string_view name) {
    for (auto refused : dotenv_refused_variables)
        if (name == refused) return false;
    return true;
}

DotenvLine parse_dotenv_line(std::string_view raw) {
    auto line = ascii::trim(raw);
    if (line.empty() || line.front() == '#') return {};
    if (line.starts_with("export ")) line = ascii::trim(line.substr(7));
    // The first "=" splits the line, so A=b=c gives A the value "b=c".
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return {std::nullopt, "expected KEY=VALUE"};
    auto key = ascii::trim(line.substr(0, eq));
    if (!valid_key(key)) return {std::nullopt, "invalid variable name"};
    auto value = ascii::trim(line.substr(eq + 1));
    std::string out;
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
        char quote = value.front();
        auto close = value.find(quote, 1);
        if (close == std::string_view::npos) return {std::nullopt, "unterminated quote"};
        auto inner = value.substr(1, close - 1);
        if (quote == '"') {
            for (std::size_t i = 0; i < inner.size(); ++i) {
                // A backslash that ends the quoted text has nothing to escape and is kept. Before
                // any character other than n and t the backslash is simply dropped.
                if (inner[i] == '\\' && i + 1 < inner.size()) {
                    char n = inner[++i];
                    out += n == 'n' ? '\n' : n == 't' ? '\t' : n;
                } else {
                    out += inner[i];
                }
            }
        } else {
            out = std::string(inner);
        }
        auto rest = ascii::trim(value.substr(close + 1));
        if (!rest.empty() && rest.front() != '#') return {std::nullopt, "unexpected text after the value"};
    } else {
        // In an unquoted value "#" starts a comment only after a space: "x #note" gives "x", while
        // "a#b" stays whole.
        auto hash = value.find(" #");
        if (hash != std::string_view::npos) value = ascii::trim(value.substr(0, hash));
        out = std::string(value);
    }
    return {std::make_pair(std::string(key), std::move(out)), std::nullopt};
}

namespace {

// The contents of the trusted file at `path`, checked on the open descriptor so that the file read
// is the file checked; none for a file that is missing, unreadable or untrusted (reported).
std::optional<std::string> read_trusted_dotenv(const std::filesystem::path& path, std::FILE* diagnostics) {
    // O_NONBLOCK keeps the open from hanging if the name has become a FIFO; the S_ISREG test below
    // then turns it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (auto reason = untrusted_dotenv_reason(st.st_uid, st.st_mode)) {
            fmt::print(diagnostics, "[dotenv] ignoring {}: {}\n", path.string(), *reason);
        } else {
            // An empty trusted file yields an empty string, not none, and so ends the upward
            // search.
            text.emplace();
            char buf[4096];
            for (;;) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    // A read error discards what was already read, so a cut-off file is never
                    // parsed.
                    text.reset();
                    break;
                }
                if (n == 0) break;
                text->append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    ::close(fd);
    return text;
}

} // namespace

void load_dotenv_from(const std::filesystem::path& start, std::FILE* diagnostics) {
    std::error_code ec;
    auto dir = std::filesystem::absolute(start, ec);
    if (ec) return;
    std::optional<std::filesystem::path> path;
    std::optional<std::string> text;
    for (;;) {
        auto candidate = dir / ".env";
        if (std::filesystem::is_regular_file(candidate, ec)) {
            text = read_trusted_dotenv(candidate, diagnostics);
            // Without text the walk goes on to the parent, so a refused file does not hide a
            // trusted one higher up.
            if (text) {
                path = candidate;
                break;
            }
        }
        if (!dir.has_parent_path() || dir.parent_path() == dir) return;
        dir = dir.parent_path();
    }
    // The loop is left by break only with text set. The line views point into it, so it must
    // outlive the parsing.
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        auto parsed = parse_dotenv_line(line);
        if (parsed.error) return;
        if (!parsed.variable) continue;
        const auto& [name, value] = *parsed.variable;
        if (!dotenv_may_set(name)) {
            fmt::print(diagnostics, "[dotenv] ignoring {} in {}: it is never taken from a .env file\n", name,
                       path->string());
            continue;
        }
        // The false argument keeps existing values, so when a key appears twice in the file the
        // first line wins.
        env::set(name.c_str(), value, false);
    }
}

void load_dotenv() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return;
    load_dotenv_from(cwd);
}

} // namespace merivane::app
