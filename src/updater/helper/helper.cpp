#include "updater/helper/helper.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/installer/installer.hpp"
#include "platform/updater/log_files.hpp"
#include "platform/updater/named_objects.hpp"
#include "platform/updater/processes.hpp"
#include "support/ascii.hpp"

namespace merivane::updater::helper {

namespace {

namespace fs = std::filesystem;
namespace pu = platform::updater;
using namespace std::chrono_literals;

std::optional<std::uint64_t> decimal(std::string_view text, bool no_leading_zero) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    if (no_leading_zero && text.size() > 1 && text[0] == '0') return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || p != text.data() + text.size()) return std::nullopt;
    return v;
}

bool is_hex64(std::string_view text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

Error os_error(std::string_view what, int code) {
    return Error(fmt::format("{}: {} (os error {})", what, std::strerror(code), code));
}

// The helper's own log: lines of the form "version=V: ...".
class HelperLog {
public:
    explicit HelperLog(std::string version) : version_(std::move(version)) {}
    void open(const fs::path& path) {
        if (auto fd = pu::open_capped_log_file(path, true)) fd_ = std::move(*fd);
    }
    void line(std::string_view text) const {
        // A log line that cannot be written has nowhere else to go.
        if (fd_.valid()) (void)pu::append_text(fd_.get(), fmt::format("version={}: {}\n", version_, text));
    }
    void raw(std::string_view text) const {
        // A log line that cannot be written has nowhere else to go.
        if (fd_.valid()) (void)pu::append_text(fd_.get(), text);
    }

private:
    std::string version_;
    pu::UniqueFd fd_;
};

Result<> write_result(const HelperArgs& args, std::optional<std::string_view> error, std::optional<std::uint32_t> code) {
    if (!valid_installer_version(args.version)) return fail("Invalid MSI version");
    fs::path target(args.result_path);
    auto temp = target;
    temp.replace_extension("tmp");
    auto boot = pu::read_boot_id();
    auto text = fmt::format(R"({{"version":"{}","error":{},"exit_code":{},"boot_id":{}}})", args.version,
                            error ? fmt::format("\"{}\"", *error) : "null", code ? std::to_string(*code) : "null",
                            boot ? std::to_string(*boot) : "null");
    pu::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid()) return fail(os_error("cannot create the result", errno));
    TRY(pu::append_text(fd.get(), text));
    if (::fsync(fd.get()) != 0) return fail(os_error("cannot flush the result", errno));
    fd.reset();
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(os_error("cannot move the result into place", errno));
    return {};
}

void persist(const HelperLog& log, const HelperArgs& args, std::optional<std::string_view> error,
             std::optional<std::uint32_t> code) {
    if (auto written = write_result(args, error, code); !written) log.line("could not persist result: " + written.error().render());
}

Result<std::string> file_sha256(int fd) {
    if (sodium_init() < 0) std::abort();
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buf(1048576);
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error("cannot read the package", errno));
        }
        if (n == 0) break;
        crypto_hash_sha256_update(&state, buf.data(), static_cast<std::size_t>(n));
    }
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&state, digest.data());
    std::string out;
    for (auto b : digest) out += fmt::format("{:02x}", b);
    return out;
}

struct StepOutcome {
    bool restart = true;
};

// Between the application's end and the result: the lock, the install folder's processes, the
// commit marker, the package check and the installer.
Result<StepOutcome> installation_step(const HelperArgs& args, const fs::path& helper_dir, const pu::UniqueFd& owner,
                                      const HelperLog& log) {
    auto locked = TRY(pu::try_lock_file_exclusive(owner.get()));
    if (!locked) return fail("the staging folder is still owned");
    fs::path exe(args.installed_exe);
    if (!exe.has_parent_path()) return fail("Missing installation directory");
    std::error_code ec;
    auto install_dir = fs::canonical(exe.parent_path(), ec);
    if (ec) return fail(fmt::format("cannot resolve the install folder: {}", ec.message()));

    auto deadline = std::chrono::steady_clock::now() + 30s;
    for (pid_t pid : pu::processes_in_folder(install_dir, ::getpid())) {
        auto handle = pu::open_process(pid);
        if (!handle) continue;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto ended = TRY(handle->wait(std::max(left, 0ms)));
        if (!ended) return fail("Application/CEF process did not exit; MSI was not started");
    }

    std::string marker;
    {
        pu::UniqueFd fd(::open((helper_dir / ".commit").c_str(), O_RDONLY | O_CLOEXEC));
        char buf[16];
        ssize_t n = fd.valid() ? ::read(fd.get(), buf, sizeof buf) : -1;
        if (n > 0) marker.assign(buf, static_cast<std::size_t>(n));
    }
    if (marker != "install") {
        log.line("no shutdown commit; restoring previous app without MSI");
        if (!fs::exists(args.result_path, ec)) persist(log, args, "shutdown", std::nullopt);
        return StepOutcome{true};
    }

    auto run_installer = [&]() -> Result<std::uint32_t> {
        auto package = helper_dir / "update.msi";
        pu::UniqueFd fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid()) return fail(os_error("cannot open the package", errno));
        auto digest = TRY(file_sha256(fd.get()));
        if (digest != ascii::lower(args.msi_sha256)) return fail("Verified MSI was modified");
        auto msi_log = pu::logs_file_path(args.result_path, "windows-updater-msi.log");
        return platform::installer::run_installer_program({"/i",
                                                           package.string(),
                                                           "/passive",
                                                           "/norestart",
                                                           "MSIRESTARTMANAGERCONTROL=Disable",
                                                           "AUTOLAUNCHAPP=\"\"",
                                                           "INSTALLDIR=\"" + install_dir.string() + "\"",
                                                           "/L*v",
                                                           msi_log.string()});
    };
    auto installed = run_installer();
    if (!installed) {
        log.line("installation failed: " + installed.error().render());
        persist(log, args, "installation", std::nullopt);
        return StepOutcome{true};
    }
    log.line(fmt::format("MSI exit={}", *installed));
    auto error = error_for_exit_code(*installed);
    persist(log, args, error, *installed);
    return StepOutcome{error != std::optional<std::string_view>("reboot_required")};
}

void restart_application(const HelperArgs& args, const HelperLog& log) {
    fs::path exe(args.installed_exe);
    pu::SpawnOptions options;
    options.program = exe;
    options.args = args.app_args;
    options.cwd = exe.parent_path();
    auto started = pu::spawn_process(options);
    if (started) {
        (void)started->release_fd(); // the started application is not waited for
        log.line("application started, awaiting frontend confirmation");
    } else {
        log.line("restart failed: " + started.error().render());
    }
}

} // namespace

bool valid_installer_version(std::string_view version) {
    std::array<std::string_view, 3> parts;
    std::size_t n = 0;
    while (true) {
        auto dot = version.find('.');
        if (n == 3) return false;
        parts[n++] = version.substr(0, dot);
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    if (n != 3) return false;
    auto a = decimal(parts[0], true), b = decimal(parts[1], true), c = decimal(parts[2], true);
    return a && b && c && *a <= 255 && *b <= 255 && *c <= 65535;
}

Result<HelperArgs> parse_helper_args(const std::vector<std::string>& args) {
    if (args.size() < 8 || args[6] != "install" || args[7].empty()) return fail("Invalid updater helper arguments");
    HelperArgs out;
    auto pid = decimal(args[0], false);
    if (!pid || *pid > 0xFFFFFFFFull) return fail("Invalid parent PID");
    out.parent_pid = static_cast<std::uint32_t>(*pid);
    if (!valid_installer_version(args[1])) return fail("Invalid version");
    out.version = args[1];
    if (!fs::path(args[2]).has_parent_path()) return fail("Missing install directory");
    out.installed_exe = args[2];
    out.result_path = args[3];
    if (!is_hex64(args[4])) return fail("Invalid MSI hash");
    out.msi_sha256 = args[4];
    out.identifier = args[5];
    out.ready_event = args[7];
    out.app_args.assign(args.begin() + 8, args.end());
    return out;
}

std::optional<std::string_view> error_for_exit_code(std::uint32_t code) {
    switch (code) {
    case 0: return std::nullopt;
    case 1223:
    case 1602: return "installation_cancelled";
    case 1618: return "installer_busy";
    case 1625: return "installation_blocked";
    case 1641:
    case 3010: return "reboot_required";
    default: return "installation";
    }
}

int run_helper(const std::vector<std::string>& args) {
    if (!args.empty() && args[0] == "--probe") return 0;
    auto parsed = parse_helper_args(args);
    if (!parsed) {
        std::fprintf(stderr, "[updater-helper] %s\n", parsed.error().render().c_str());
        return 1;
    }
    const HelperArgs& a = *parsed;
    HelperLog log(a.version);
    log.open(pu::logs_file_path(a.result_path, "windows-updater.log"));

    auto ended_with = [&](const Error& e) {
        log.raw("[updater-helper] " + e.render() + "\n");
        std::fprintf(stderr, "[updater-helper] %s\n", e.render().c_str());
        return 1;
    };

    auto run = [&]() -> Result<> {
        auto self = TRY(pu::current_executable());
        auto helper_dir = self.parent_path();
        if (helper_dir.empty()) return fail("Missing helper directory");
        auto parent = TRY(pu::open_process(static_cast<pid_t>(a.parent_pid)));
        auto in_progress = TRY(pu::mark_update_in_progress(a.identifier));
        auto mutex = TRY(pu::take_startup_mutex(a.identifier, 30000ms));
        if (!mutex) return fail("Another application is starting");
        pu::UniqueFd owner(::open((helper_dir / ".owner").c_str(), O_RDWR | O_CLOEXEC));
        if (!owner.valid()) return fail(os_error("cannot open the owner file", errno));
        TRY(pu::signal_named_event(a.ready_event));
        auto ended = TRY(parent.wait(70000ms));
        if (!ended) return fail("Parent did not exit within 70 seconds; MSI was not started");
        log.line("previous process exited");

        auto step = installation_step(a, helper_dir, owner, log);
        if (!step) {
            log.line("shutdown failed: " + step.error().render());
            persist(log, a, "shutdown", std::nullopt);
        }
        bool restart = !step || step->restart;
        mutex->release();
        in_progress.reset();
        if (restart) restart_application(a, log);
        if (step) {
            std::error_code ec;
            fs::remove(helper_dir / "update.msi", ec);
        }
        return {};
    }();
    if (!run) return ended_with(run.error());
    return 0;
}

} // namespace merivane::updater::helper
