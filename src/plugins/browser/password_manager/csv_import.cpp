#include "plugins/browser/password_manager/csv_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/log.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>

#include "plugins/browser/password_manager/password_host.hpp"
#include "support/json/utf8.hpp"
#include "support/utf16.hpp"

namespace merivane::browser::passwords {

namespace engine = platform::engine;
using types::EventPasswordImportComplete;
using types::args::ImportConflictAction;

namespace {

std::string_view action_log_name(ImportConflictAction action) {
    static constexpr std::string_view names[] = {"Replace", "ReplaceAll", "SkipAll", "Cancel"};
    return names[static_cast<int>(action)];
}

struct ImportSender {
    std::mutex mutex;
    std::optional<std::promise<EventPasswordImportComplete>> sender;
};

types::PasswordImportFailureReasonData failure_reason(std::uint32_t raw) {
    return raw <= 10 ? static_cast<types::PasswordImportFailureReasonData>(raw)
                     : types::PasswordImportFailureReasonData::Unknown;
}

class CsvImportCallback final : public engine::PasswordImportCallback {
public:
    CsvImportCallback(Passwords& passwords, std::promise<EventPasswordImportComplete> sender,
                      std::shared_ptr<std::atomic<bool>> seen)
        : passwords_(passwords.weak_from_this()), token_(passwords.next_import()),
          sender_(std::make_shared<ImportSender>()), conflicts_seen_(std::move(seen)) {
        sender_->sender.emplace(std::move(sender));
    }

    void on_import_conflicts(std::vector<engine::Ref<engine::PasswordEntry>> conflicts,
                             engine::Ref<engine::PasswordImportConflictResolver> resolver) override {
        conflicts_seen_->store(true);
        if (!resolver) {
            log::error("CsvImportCallback::on_import_conflicts: resolver is None");
            return;
        }
        std::vector<types::PasswordEntryData> list;
        for (const auto& entry : conflicts)
            if (entry) list.push_back(password_entry_from_cef(*entry));
        log::info("CsvImportCallback::on_import_conflicts: {} conflicting entries", list.size());
        auto owner = passwords_.lock();
        auto host = host_of(passwords_);
        if (!owner || !host) {
            log::warn("CsvImportCallback::on_import_conflicts: the passwords are gone, skip_all");
            resolver->skip_all();
            return;
        }
        // An older question is answered, not dropped, so its import still completes.
        if (auto older = owner->replace_resolver(resolver, token_)) older->skip_all();
        Result<> sent = host->emit_conflicts(list);
        if (!sent) {
            log::error("CsvImportCallback::on_import_conflicts: failed to emit event: {}, fallback skip_all",
                       sent.error().render());
            owner->drop_resolver(resolver);
            resolver->skip_all();
        }
    }

    void on_import_complete(std::int32_t imported, std::vector<engine::Ref<engine::PasswordImportFailure>> failures) override {
        EventPasswordImportComplete value;
        value.imported = imported;
        for (const auto& failure : failures) {
            if (!failure) continue;
            value.failures.push_back({text::utf16_to_text_lossy(failure->url()),
                                      text::utf16_to_text_lossy(failure->username()), failure_reason(failure->reason()),
                                      failure->reason()});
        }
        value.failed = static_cast<std::int32_t>(value.failures.size());
        log::info("CsvImportCallback::on_import_complete: imported={}, failed={}", value.imported, value.failed);
        auto owner = passwords_.lock();
        // Only this import's question leaves the slot; another import's stays.
        if (owner) owner->take_resolver_of(token_).reset();
        auto host = host_of(passwords_);
        if (host)
            if (auto sent = host->emit_complete(value); !sent)
                log::error("CsvImportCallback::on_import_complete: failed to emit event: {}", sent.error().render());
        std::optional<std::promise<EventPasswordImportComplete>> sender;
        {
            std::lock_guard lock(sender_->mutex);
            sender.swap(sender_->sender);
        }
        if (sender) sender->set_value(std::move(value));
    }

private:
    std::weak_ptr<Passwords> passwords_;
    const std::uint64_t token_;
    std::shared_ptr<ImportSender> sender_;
    std::shared_ptr<std::atomic<bool>> conflicts_seen_;
};

} // namespace

std::size_t count_password_rows(std::string_view csv) {
    std::size_t records = 0;
    bool in_quotes = false;
    bool record_has_content = false;
    for (std::size_t i = 0; i < csv.size(); ++i) {
        const char c = csv[i];
        if (in_quotes) {
            if (c == '"') {
                if (i + 1 < csv.size() && csv[i + 1] == '"')
                    ++i;
                else
                    in_quotes = false;
            }
            continue;
        }
        if (c == '\n' || c == '\r') {
            if (record_has_content) ++records;
            record_has_content = false;
            if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') ++i;
            continue;
        }
        record_has_content = true;
        if (c == '"') in_quotes = true;
    }
    if (record_has_content) ++records;
    return records == 0 ? 0 : records - 1;
}

Result<std::string> read_csv_file(const std::filesystem::path& path) {
    // Non-blocking open: a FIFO or device must not hold the import.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        log::warn("read_csv_file: {}", std::strerror(errno));
        return fail(password_manager_error(PasswordManagerError::ReadFailed));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        log::warn("read_csv_file: not a regular file");
        return fail(password_manager_error(PasswordManagerError::ReadFailed));
    }
    std::string text(kCsvMaxBytes + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const auto n = ::read(fd, text.data() + got, text.size() - got);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            log::warn("read_csv_file: {}", std::strerror(err));
            return fail(password_manager_error(PasswordManagerError::ReadFailed));
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    if (text.size() > kCsvMaxBytes) return fail(password_manager_error(PasswordManagerError::TooLarge));
    if (!wire::utf8::valid(text)) return fail(password_manager_error(PasswordManagerError::NotUtf8));
    const auto rows = count_password_rows(text);
    log::info("check_password_count: bytes={}, passwords={}", text.size(), rows);
    if (rows == 0) return fail(password_manager_error(PasswordManagerError::NoPasswords));
    if (rows > kCsvMaxRows) return fail(password_manager_error(PasswordManagerError::TooManyPasswords));
    return text;
}

Result<EventPasswordImportComplete> import_passwords_csv(Passwords& passwords, std::string text) {
    passwords.main_thread().assert_not_on_owner("import_passwords_csv");
    if (!passwords.manager()) {
        log::warn("import_passwords_csv: global PM not available");
        return fail(password_manager_error(PasswordManagerError::PmUnavailable));
    }
    std::promise<EventPasswordImportComplete> sender;
    auto receiver = sender.get_future();
    auto conflicts_seen = std::make_shared<std::atomic<bool>>(false);
    auto callback = engine::make_ref<CsvImportCallback>(passwords, std::move(sender), conflicts_seen);
    auto step = [weak = passwords.weak_from_this(), text = std::move(text), callback = std::move(callback)]() mutable {
        auto owner = weak.lock();
        auto manager = owner ? owner->manager() : Passwords::Manager();
        if (!manager) {
            callback.reset();
            return;
        }
        if (manager->import_csv(text::text_to_utf16(text), callback) == 0)
            log::warn("import_passwords_csv: CEF returned 0 (failure)");
        callback.reset();
    };
    auto host = passwords.host();
    std::optional<EventPasswordImportComplete> value;
    if (host->run_on_main(std::move(step))) {
        try {
            value = receiver.get();
        } catch (const std::future_error&) {
        }
    }
    if (!value) {
        log::warn("import_passwords_csv: result channel dropped");
        return fail(password_manager_error(PasswordManagerError::ResultChannelClosed));
    }
    if (value->imported == 0 && value->failed == 0 && !conflicts_seen->load()) {
        log::warn("import_passwords_csv: CEF rejected the CSV (0/0)");
        return fail(password_manager_error(PasswordManagerError::Rejected));
    }
    return std::move(*value);
}

Result<EventPasswordImportComplete> import_passwords_csv_file(
    Passwords& passwords, const std::filesystem::path& path) {
    auto text = read_csv_file(path);
    auto outcome = text ? import_passwords_csv(passwords, std::move(*text))
                        : Result<EventPasswordImportComplete>(std::unexpected(text.error()));
    auto host = passwords.host();
    if (!outcome) {
        host->publish_import(PasswordImportOutcome{1, 0, 0});
        return outcome;
    }
    bool cancelled = false;
    for (const auto& f : outcome->failures)
        cancelled = cancelled || f.reason == types::PasswordImportFailureReasonData::Cancelled;
    if (!(outcome->imported == 0 && cancelled))
        host->publish_import(PasswordImportOutcome{0, outcome->imported, outcome->failed});
    return outcome;
}

Result<std::optional<EventPasswordImportComplete>> pick_and_import_passwords_csv(Passwords& passwords) {
    auto host = passwords.host();
    std::optional<std::string> path;
    {
        host->file_dialog_state(true);
        struct ClosedOnExit {
            const PasswordHost& host;
            ~ClosedOnExit() {
                host.file_dialog_state(false);
            }
        } guard{*host};
        auto picked = host->pick_csv_file();
        if (!picked)
            log::warn("pick_csv_file: picker task failed: {}", picked.error().render());
        else
            path = std::move(*picked);
    }
    if (!path) return std::nullopt;
    auto outcome = import_passwords_csv_file(passwords, *path);
    if (!outcome) return std::unexpected(std::move(outcome).error());
    return std::optional<EventPasswordImportComplete>(std::move(*outcome));
}

bool resolve_import_conflicts(Passwords& passwords, ImportConflictAction action, std::vector<std::int32_t> indices) {
    auto resolver = passwords.take_resolver();
    if (!resolver) {
        log::warn("resolve_import_conflicts: no active resolver");
        return false;
    }
    log::info("resolve_import_conflicts: action={}, indices_len={}", action_log_name(action), indices.size());
    auto host = passwords.host();
    auto step = [action, indices = std::move(indices), resolver = std::move(resolver)]() mutable {
        switch (action) {
        case ImportConflictAction::Replace: resolver->replace(indices); break;
        case ImportConflictAction::ReplaceAll: resolver->replace_all(); break;
        case ImportConflictAction::SkipAll: resolver->skip_all(); break;
        case ImportConflictAction::Cancel: resolver->cancel(); break;
        }
        resolver.reset();
    };
    host->run_on_main(std::move(step));
    return true;
}

} // namespace merivane::browser::passwords
