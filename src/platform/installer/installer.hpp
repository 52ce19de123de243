#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

// The installer service: the registry of installed products, installer packages and the
// installer program. The Linux stand-in keeps the registry in "installer/products.json" in the
// local data folder (an array of {"upgradeCode", "productCode", "installLocation"}; no file: no
// product installed) and reads packages with libmsi.
namespace merivane::platform::installer {

// A failing installer call: "Windows Installer error <code>", with the call's own detail in
// brackets when it gave one.
Error installer_error(std::uint32_t code, std::string_view detail = {});
// The same over the failure beneath it: "Windows Installer error <code>: <cause>".
Error installer_error(std::uint32_t code, Error cause);
template <class T = void>
using InstallerResult = Result<T>;

inline constexpr std::uint32_t kNoMoreItems = 259;
inline constexpr std::uint32_t kOpenFailed = 110;
inline constexpr std::uint32_t kBadQuery = 1615;
inline constexpr std::uint32_t kMoreData = 234;

struct RegisteredProduct {
    std::string upgrade_code;
    std::string product_code;
    std::string install_location;
};

std::filesystem::path products_file(const std::filesystem::path& data_folder);
// The products related to an UpgradeCode ("{...}", compared without regard to case), in
// registration order.
InstallerResult<std::vector<RegisteredProduct>> related_products(const std::filesystem::path& data_folder,
                                                                 std::string_view upgrade_code);
// Test-facing: adds a product to the registry.
Result<> register_product(const std::filesystem::path& data_folder, const RegisteredProduct& product);

// The file that holds the browser engine in an install folder: the stand-in engine lives in the
// program itself, so it is the executable's own file name.
std::string engine_library_name(const std::filesystem::path& executable);

// A package opened read-only.
class MsiPackage {
public:
    static InstallerResult<MsiPackage> open(const std::filesystem::path& path);
    ~MsiPackage();
    MsiPackage(MsiPackage&& other) noexcept;
    MsiPackage& operator=(MsiPackage&&) = delete;
    MsiPackage(const MsiPackage&) = delete;

    // The Value of a row of the Property table (the names are fixed texts of the program).
    InstallerResult<std::string> property(std::string_view name) const;
    // The summary information's Template; none when it is not a string.
    InstallerResult<std::optional<std::string>> summary_template() const;

private:
    explicit MsiPackage(void* db) : db_(db) {}
    void* db_ = nullptr;
};

// The folder of the system's programs; the stand-in installer program "msiexec" lives there.
std::filesystem::path system_directory();
std::filesystem::path installer_program();

// Runs the installer program with `args` and waits for it; returns its 32-bit exit code. The
// stand-in's process status holds 8 bits, so its full code is read from the line
// "MainEngineThread is returning <code>" that it writes last to its verbose log ("/L*v").
Result<std::uint32_t> run_installer_program(const std::vector<std::string>& args);

} // namespace merivane::platform::installer
