#include "platform/installer/installer.hpp"

#include <libmsi.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>

#include "platform/updater/processes.hpp"
#include "support/env.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/ascii.hpp"

namespace merivane::platform::installer {

namespace {

Error from_gerror(std::uint32_t code, GError* error) {
    Error out = installer_error(code, error && error->message ? error->message : "");
    if (error) g_error_free(error);
    return out;
}

} // namespace

Error installer_error(std::uint32_t code, std::string_view detail) {
    if (detail.empty()) return Error(fmt::format("Windows Installer error {}", code));
    return Error(fmt::format("Windows Installer error {} ({})", code, detail));
}

Error installer_error(std::uint32_t code, Error cause) {
    return Error::wrap(fmt::format("Windows Installer error {}", code), std::move(cause));
}

std::filesystem::path products_file(const std::filesystem::path& data_folder) {
    return data_folder / "installer" / "products.json";
}

InstallerResult<std::vector<RegisteredProduct>> related_products(const std::filesystem::path& data_folder,
                                                                 std::string_view upgrade_code) {
    std::vector<RegisteredProduct> out;
    auto path = products_file(data_folder);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return out;
    auto text = files::read_text(path);
    if (!text) return std::unexpected(installer_error(1610, std::move(text).error()));
    Json all = Json::parse(*text, nullptr, false);
    if (!all.is_array()) return std::unexpected(installer_error(1610, "the product registry is not an array"));
    auto wanted = ascii::lower(upgrade_code);
    for (const auto& entry : all) {
        if (!entry.is_object()) continue;
        auto text_of = [&](const char* key) {
            auto it = entry.find(key);
            return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        if (ascii::lower(text_of("upgradeCode")) != wanted) continue;
        out.push_back({text_of("upgradeCode"), text_of("productCode"), text_of("installLocation")});
    }
    return out;
}

Result<> register_product(const std::filesystem::path& data_folder, const RegisteredProduct& product) {
    auto path = products_file(data_folder);
    Json all = Json::array();
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        auto text = TRY(files::read_text(path));
        all = Json::parse(text, nullptr, false);
        if (!all.is_array()) all = Json::array();
    }
    Json entry = Json::object();
    entry["upgradeCode"] = product.upgrade_code;
    entry["productCode"] = product.product_code;
    entry["installLocation"] = product.install_location;
    all.push_back(std::move(entry));
    std::filesystem::create_directories(path.parent_path(), ec);
    return files::write_atomic(path, all.dump());
}

std::string engine_library_name(const std::filesystem::path& executable) { return executable.filename().string(); }

InstallerResult<MsiPackage> MsiPackage::open(const std::filesystem::path& path) {
    GError* error = nullptr;
    LibmsiDatabase* db = libmsi_database_new(path.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &error);
    if (!db) return std::unexpected(from_gerror(kOpenFailed, error));
    if (error) g_error_free(error);
    return MsiPackage(db);
}

MsiPackage::~MsiPackage() {
    if (db_) g_object_unref(static_cast<LibmsiDatabase*>(db_));
}

MsiPackage::MsiPackage(MsiPackage&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

InstallerResult<std::string> MsiPackage::property(std::string_view name) const {
    auto sql = fmt::format("SELECT `Value` FROM `Property` WHERE `Property` = '{}'", name);
    GError* error = nullptr;
    LibmsiQuery* query = libmsi_query_new(static_cast<LibmsiDatabase*>(db_), sql.c_str(), &error);
    if (!query) return std::unexpected(from_gerror(kBadQuery, error));
    struct QueryGuard {
        LibmsiQuery* q;
        ~QueryGuard() {
            libmsi_query_close(q, nullptr);
            g_object_unref(q);
        }
    } guard{query};
    if (!libmsi_query_execute(query, nullptr, &error)) return std::unexpected(from_gerror(kBadQuery, error));
    LibmsiRecord* record = libmsi_query_fetch(query, &error);
    if (!record) return std::unexpected(from_gerror(kNoMoreItems, error));
    gchar* value = libmsi_record_get_string(record, 1);
    std::string out = value ? value : "";
    g_free(value);
    g_object_unref(record);
    // The platform's buffer holds 1023 UTF-16 units and a terminator.
    if (g_utf8_strlen(out.c_str(), -1) >= 1024) return std::unexpected(installer_error(kMoreData));
    return out;
}

InstallerResult<std::optional<std::string>> MsiPackage::summary_template() const {
    GError* error = nullptr;
    LibmsiSummaryInfo* info = libmsi_summary_info_new(static_cast<LibmsiDatabase*>(db_), 0, &error);
    if (!info) return std::unexpected(from_gerror(kOpenFailed, error));
    std::optional<std::string> out;
    if (libmsi_summary_info_get_property_type(info, LIBMSI_PROPERTY_TEMPLATE, nullptr) == LIBMSI_PROPERTY_TYPE_STRING) {
        const gchar* text = libmsi_summary_info_get_string(info, LIBMSI_PROPERTY_TEMPLATE, nullptr);
        out = text ? std::string(text) : std::string();
    }
    g_object_unref(info);
    return out;
}

std::filesystem::path system_directory() {
    if (auto dir = env::get("MERIVANE_SYSTEM_DIR"); dir && !dir->empty()) return *dir;
    return MERIVANE_SYSTEM_DIR;
}

std::filesystem::path installer_program() { return system_directory() / "msiexec"; }

Result<std::uint32_t> run_installer_program(const std::vector<std::string>& args) {
    updater::SpawnOptions options;
    options.program = installer_program();
    options.args = args;
    auto child = TRY(updater::spawn_process(options));
    auto status = TRY(child.wait(std::chrono::hours(24)));
    auto code = static_cast<std::uint32_t>(status.value_or(1603));
    std::filesystem::path log;
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "/L*v") log = args[i + 1];
    if (log.empty()) return code;
    std::ifstream in(log);
    constexpr std::string_view marker = "MainEngineThread is returning ";
    for (std::string line; std::getline(in, line);) {
        auto at = line.find(marker);
        if (at == std::string::npos) continue;
        std::uint32_t full = 0;
        auto text = std::string_view(line).substr(at + marker.size());
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), full);
        // The last such line of this run wins; it must agree with the status's low byte.
        if (ec == std::errc{} && (full & 0xFF) == (code & 0xFF)) code = full;
    }
    return code;
}

} // namespace merivane::platform::installer
