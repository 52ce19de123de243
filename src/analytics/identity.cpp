/*
 * Finds or makes the id that marks an installation in analytics and keeps it in a small JSON file.
 * The resolver tries read_id first and makes a UUID for write_id to store only when that gives
 * nothing, so a usable id is not overwritten. read_id turns its failures into nullopt, while
 * write_id returns an error for the resolver to log.
 */
#include "analytics/identity.hpp"

#include <fstream>
#include <sstream>

#include "analytics/config.hpp"
#include "support/json/wire.hpp"
#include "support/log.hpp"
#include "support/random.hpp"

namespace merivane::analytics {
// The installation record: other members are ignored; the array form [id] is read too.
struct InstallationFile {
    std::string installation_id;
};
} // namespace merivane::analytics

namespace merivane::wire {
template <>
struct Describe<analytics::InstallationFile> : Descriptor<analytics::InstallationFile, "InstallationFile", true> {
    static constexpr auto fields = wire::fields(required("installation_id", &T::installation_id));
};
} // namespace merivane::wire

namespace merivane::analytics {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFolder = "analytics";
constexpr std::string_view kFile = "installation.json";

std::optional<std::string> read_id(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof()) return std::nullopt;
    auto record = wire::read_text<InstallationFile>(text.str());
    if (!record) return std::nullopt;
    // An id stored as " abc " is returned as "abc"; one of white space only counts as missing, so
    // the resolver replaces it.
    auto id = trim_white_space(record->installation_id);
    if (id.empty()) return std::nullopt;
    return id;
}

Result<> write_id(const fs::path& folder, const std::string& id) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("failed to create " + folder.string() + ": " + ec.message());
    std::string text;
    // The file is rewritten whole from this one field, so other members it held are lost.
    wire::write_indented(InstallationFile{id}, text);
    std::ofstream out(folder / std::string(kFile), std::ios::binary | std::ios::trunc);
    if (!out) return fail("failed to open " + (folder / std::string(kFile)).string() + " for writing");
    out << text;
    // Closing flushes the buffered text, so the check below also catches a write that fails only
    // then, as on a full disk.
    out.close();
    if (!out) return fail("failed to write " + (folder / std::string(kFile)).string());
    return {};
}

} // namespace

std::pair<std::string, bool> analytics_resolve_distinct_id(const Result<fs::path>& local_data_folder) {
    if (!local_data_folder) {
        log::warn("[analytics] app_local_data_dir unavailable; using ephemeral distinct_id");
        return {random::uuid_v4(), true};
    }
    const fs::path folder = *local_data_folder / std::string(kFolder);
    if (auto id = read_id(folder / std::string(kFile))) return {std::move(*id), false};
    std::string id = random::uuid_v4();
    if (auto written = write_id(folder, id); !written)
        log::warn("[analytics] failed to persist distinct_id: {}", written.error());
    return {std::move(id), true};
}

} // namespace merivane::analytics
