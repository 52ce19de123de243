#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/json/wire.hpp"
#include "types/files/files_records.hpp"
#include "types/wire_path.hpp"

// The file area's command argument and result records.
// A descriptor's `line` is where the printed catalogue places its type.
namespace merivane::types::args {

struct CopyJobRequest {
    std::filesystem::path source_path;
    std::filesystem::path destination_path;
    bool replace_existing = false;
};

struct ReplaceMovePathRequest {
    std::filesystem::path source_path;
    std::filesystem::path destination_path;
};

} // namespace merivane::types::args

namespace merivane::types {

// One icon image: the image file and its pixel size.
struct Icon {
    std::string path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct TreeFolderMetadata {
    std::string name;
};

struct FileMetadata {
    std::string name;
    std::optional<std::string> system_type;
    bool is_file = false;
    bool is_directory = false;
    bool is_symlink = false;
    bool is_hidden = false;
    std::optional<std::uint64_t> birthtime;
    std::optional<std::uint64_t> modified_time;
    std::optional<std::uint64_t> size;
};
struct FilesMetadata {
    std::vector<FileMetadata> files;
};

struct CopyJobUpdate {
    std::string job_id;
    CopyJobStatus status = CopyJobStatus::Queued;
    std::uint64_t copied_bytes = 0;
    std::optional<std::string> error;
    std::vector<std::string> cleanup_required_paths;
};

enum class ReplaceMovePathStatus { Completed, Failed };
struct ReplaceMovePathResult {
    ReplaceMovePathStatus status = ReplaceMovePathStatus::Completed;
    std::optional<std::string> error;
    std::vector<std::string> cleanup_required_paths;
    std::vector<std::string> recovery_required_paths;
};

enum class TargetType { File, Directory };
struct LinkTargetResult {
    bool alias = false;
    std::optional<std::string> target_path;
    std::optional<TargetType> target_type;
};

} // namespace merivane::types

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("plugins::files::copy_job::commands", Rename::CamelCase);
MERIVANE_DESCRIBE(types::args::CopyJobRequest) {
    static constexpr int line = 116;
    static constexpr auto fields = wire::fields(
        required("source_path", &T::source_path),
        required("destination_path", &T::destination_path),
        defaulted("replace_existing", &T::replace_existing));
};

MERIVANE_DESCRIBE(types::args::ReplaceMovePathRequest) {
    static constexpr int line = 125;
    static constexpr auto fields = wire::fields(
        required("source_path", &T::source_path),
        required("destination_path", &T::destination_path));
};

MERIVANE_DESCRIBE(types::ReplaceMovePathStatus) {
    static constexpr int line = 168;
    static constexpr auto variants = wire::variants(unit("Completed", E::Completed), unit("Failed", E::Failed));
};
MERIVANE_DESCRIBE(types::TargetType) {
    static constexpr int line = 191;
    static constexpr std::string_view module = "plugins::files::link_processing::commands";
    static constexpr auto variants = wire::variants(unit("File", E::File), unit("Directory", E::Directory));
};

MERIVANE_DESCRIBE(types::Icon) {
    static constexpr int line = 205;
    static constexpr std::string_view module = "types::get_icon_and_app_from_file";
    static constexpr auto fields = wire::fields(
        required("path", &T::path),
        required("width", &T::width),
        required("height", &T::height));
};
MERIVANE_DESCRIBE(types::TreeFolderMetadata) {
    static constexpr int line = 213;
    static constexpr std::string_view module = "types::file_metadata";
    static constexpr auto fields = wire::fields(required("name", &T::name));
};
MERIVANE_DESCRIBE(types::FileMetadata) {
    static constexpr int line = 230;
    static constexpr std::string_view module = "types::file_metadata";
    static constexpr auto fields = wire::fields(
        required("name", &T::name),
        optional("system_type", &T::system_type),
        required("is_file", &T::is_file),
        required("is_directory", &T::is_directory),
        required("is_symlink", &T::is_symlink),
        required("is_hidden", &T::is_hidden),
        optional("birthtime", &T::birthtime),
        optional("modified_time", &T::modified_time),
        optional("size", &T::size));
};
MERIVANE_DESCRIBE(types::FilesMetadata) {
    static constexpr auto rename = Rename::None;
    static constexpr int line = 244;
    static constexpr std::string_view module = "types::file_metadata";
    static constexpr auto fields = wire::fields(required("files", &T::files));
};
MERIVANE_DESCRIBE(types::CopyJobUpdate) {
    static constexpr int line = 300;
    static constexpr auto fields = wire::fields(
        required("job_id", &T::job_id),
        required("status", &T::status),
        required("copied_bytes", &T::copied_bytes),
        optional("error", &T::error),
        required("cleanup_required_paths", &T::cleanup_required_paths));
};
MERIVANE_DESCRIBE(types::ReplaceMovePathResult) {
    static constexpr int line = 310;
    static constexpr auto fields = wire::fields(
        required("status", &T::status),
        optional("error", &T::error),
        required("cleanup_required_paths", &T::cleanup_required_paths),
        required("recovery_required_paths", &T::recovery_required_paths));
};
MERIVANE_DESCRIBE(types::LinkTargetResult) {
    static constexpr int line = 329;
    static constexpr std::string_view module = "plugins::files::link_processing::commands";
    static constexpr auto fields = wire::fields(
        required("alias", &T::alias),
        optional("target_path", &T::target_path),
        optional("target_type", &T::target_type));
};

} // namespace merivane::wire
