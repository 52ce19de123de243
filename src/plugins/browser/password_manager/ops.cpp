#include "plugins/browser/password_manager/ops.hpp"

#include "support/log.hpp"

#include <future>
#include <mutex>

#include "plugins/browser/password_manager/password_host.hpp"
#include "support/threads/post_and_wait.hpp"
#include "support/utf16.hpp"

namespace merivane::browser::passwords {

namespace engine = platform::engine;
using types::PasswordOperationResult;
using types::PasswordOperationStatus;

namespace {

constexpr std::uint32_t kNoEngineCode = 4294967295u;

std::string_view status_log_name(PasswordOperationStatus status) {
    static constexpr std::string_view names[] = {"Success",  "InvalidEntry",     "InvalidUrl",
                                                 "NoStores", "PmNotInitialized", "Unknown"};
    return names[static_cast<int>(status)];
}

PasswordOperationResult result_from_code(std::uint32_t code) {
    switch (code) {
    case 0: return {PasswordOperationStatus::Success, 0, true};
    case 1: return {PasswordOperationStatus::InvalidEntry, 1, false};
    case 2: return {PasswordOperationStatus::InvalidUrl, 2, false};
    case 3: return {PasswordOperationStatus::NoStores, 3, false};
    default: return {PasswordOperationStatus::Unknown, code, false};
    }
}

class StoreObserver final : public engine::PasswordObserver {
public:
    explicit StoreObserver(std::weak_ptr<const Passwords> passwords) : passwords_(std::move(passwords)) {}

    void on_password_added(engine::Ref<engine::PasswordEntry> entry) override {
        report(std::move(entry), PasswordEvent::Added, "on_password_added");
    }
    void on_password_changed(engine::Ref<engine::PasswordEntry> entry) override {
        report(std::move(entry), PasswordEvent::Changed, "on_password_changed");
    }
    void on_password_removed(engine::Ref<engine::PasswordEntry> entry) override {
        report(std::move(entry), PasswordEvent::Removed, "on_password_removed");
    }

private:
    void report(engine::Ref<engine::PasswordEntry> entry, PasswordEvent kind, std::string_view callback) const {
        if (!entry) {
            log::error("PasswordObserver::{}: entry is None", callback);
            return;
        }
        auto data = password_entry_from_cef(*entry);
        auto host = host_of(passwords_);
        if (!host) return;
        host->capture_change(static_cast<PasswordChangeKind>(kind));
        if (auto sent = host->emit_entry(kind, data); !sent)
            log::error("PasswordObserver::{}: failed to emit event: {}", callback, sent.error().render());
    }

    std::weak_ptr<const Passwords> passwords_;
};

// One listing: the entries in arrival order and the sender of the finished list. The last
// reference flushes, so every way a visit can end gives an answer.
class PasswordCollector {
public:
    explicit PasswordCollector(std::promise<std::vector<types::PasswordEntryData>> sender)
        : sender_(std::move(sender)) {}
    ~PasswordCollector() { flush(); }
    PasswordCollector(const PasswordCollector&) = delete;
    PasswordCollector& operator=(const PasswordCollector&) = delete;

    void add(types::PasswordEntryData entry) {
        std::lock_guard lock(list_mutex_);
        list_.push_back(std::move(entry));
    }
    // No list comes: the sender goes unanswered, so the listing fails instead of answering an
    // empty list.
    void fail() {
        std::lock_guard lock(sender_mutex_);
        sender_.reset();
    }
    void flush() {
        std::optional<std::promise<std::vector<types::PasswordEntryData>>> sender;
        {
            std::lock_guard lock(sender_mutex_);
            sender.swap(sender_);
        }
        if (!sender) return;
        std::vector<types::PasswordEntryData> list;
        {
            std::lock_guard lock(list_mutex_);
            list.swap(list_);
        }
        log::info("PasswordCollector::flush: {} entries", list.size());
        sender->set_value(std::move(list));
    }

private:
    std::mutex sender_mutex_;
    std::optional<std::promise<std::vector<types::PasswordEntryData>>> sender_;
    std::mutex list_mutex_;
    std::vector<types::PasswordEntryData> list_;
};

class CollectingPasswordVisitor final : public engine::PasswordVisitor {
public:
    explicit CollectingPasswordVisitor(std::shared_ptr<PasswordCollector> collector)
        : collector_(std::move(collector)) {}
    bool visit(engine::Ref<engine::PasswordEntry> entry, std::int32_t index, std::int32_t total) override {
        if (!entry)
            log::warn("CollectingPasswordVisitor::visit: entry is None at index {}", index);
        else
            collector_->add(password_entry_from_cef(*entry));
        if (static_cast<std::int64_t>(index) + 1 >= total) collector_->flush();
        return true;
    }
    void visit_failed() override { collector_->fail(); }

private:
    std::shared_ptr<PasswordCollector> collector_;
};

} // namespace

Passwords::Manager Passwords::manager() const {
    std::lock_guard lock(mutex_);
    return manager_;
}

void Passwords::keep_manager(const Manager& manager) {
    main_thread_.assert_on_owner_or_bind("Passwords::keep_manager");
    std::lock_guard lock(mutex_);
    if (!manager_) manager_ = manager;
}

void Passwords::keep_registration(const engine::Ref<engine::Registration>& registration) {
    main_thread_.assert_on_owner_or_bind("Passwords::keep_registration");
    std::lock_guard lock(mutex_);
    if (!observer_registration_) observer_registration_ = registration;
}

void Passwords::reset_manager() {
    Manager manager;
    engine::Ref<engine::Registration> registration;
    std::lock_guard lock(mutex_);
    std::swap(manager, manager_);
    std::swap(registration, observer_registration_);
    main_thread_.unbind();
}

Passwords::Resolver Passwords::replace_resolver(Resolver resolver, std::uint64_t import) {
    std::lock_guard lock(resolver_mutex_);
    std::swap(resolver_, resolver);
    resolver_import_ = import;
    return resolver;
}

Passwords::Resolver Passwords::take_resolver() {
    std::lock_guard lock(resolver_mutex_);
    return std::move(resolver_);
}

Passwords::Resolver Passwords::take_resolver_of(std::uint64_t import) {
    std::lock_guard lock(resolver_mutex_);
    return resolver_import_ == import ? std::move(resolver_) : Resolver();
}

void Passwords::drop_resolver(const Resolver& resolver) {
    std::lock_guard lock(resolver_mutex_);
    if (resolver_ == resolver) resolver_.reset();
}

std::shared_ptr<const PasswordHost> host_of(const std::weak_ptr<const Passwords>& passwords) {
    if (auto owner = passwords.lock()) return owner->host();
    return nullptr;
}

namespace {
constexpr int kPasswordErrorKinds = 8;
} // namespace

Error password_manager_error(PasswordManagerError kind) {
    static constexpr std::string_view messages[] = {
        "Password manager is not available", "Failed to receive result from CEF UI thread",
        "Failed to read the CSV file",       "CSV file is too large",
        "CSV file is not UTF-8 encoded",     "CSV file contains too many passwords",
        "CSV file contains no passwords",    "Password manager rejected the CSV file"};
    static_assert(std::size(messages) == kPasswordErrorKinds);
    const auto position = static_cast<int>(kind);
    return Error::coded(501 + position, std::string(messages[position]));
}

std::optional<PasswordManagerError> password_error_kind(const Error& error) {
    const auto code = error.code();
    if (!code || *code < 501 || *code >= 501 + kPasswordErrorKinds) return std::nullopt;
    return static_cast<PasswordManagerError>(*code - 501);
}

engine::Ref<engine::PasswordManager> global_password_manager(const Passwords& passwords) {
    return passwords.manager();
}

void init_password_observer(const std::shared_ptr<Passwords>& passwords, engine::Ref<engine::PasswordManager> manager) {
    if (!manager) {
        log::warn("init_password_observer: password_manager_get_global returned None");
        return;
    }
    auto registration = manager->add_observer(engine::make_ref<StoreObserver>(passwords));
    if (registration) {
        passwords->keep_registration(registration);
        log::info("init_password_observer: observer registered");
    } else {
        log::error("init_password_observer: add_observer returned None");
    }
    passwords->keep_manager(manager);
    // A manager or registration not kept is released here, on the main thread.
}

void reset_password_manager_slots(Passwords& passwords) { passwords.reset_manager(); }

types::PasswordEntryData password_entry_from_cef(const engine::PasswordEntry& entry) {
    return {text::utf16_to_text_lossy(entry.url()), text::utf16_to_text_lossy(entry.username()),
            text::utf16_to_text_lossy(entry.password()), text::utf16_to_text_lossy(entry.note())};
}

PasswordOperationResult password_entry_ops(Passwords& passwords, PasswordOp op, std::string url, std::string username,
                                           std::string password, std::string note) {
    static constexpr std::string_view names[] = {"add_password", "update_password", "remove_password"};
    passwords.main_thread().assert_not_on_owner("password_entry_ops");
    const auto name = names[static_cast<int>(op)];
    log::info("{}: start", name);
    if (!passwords.manager()) {
        log::error("{}: global PM not available", name);
        return {PasswordOperationStatus::PmNotInitialized, kNoEngineCode, false};
    }
    auto step = [weak = passwords.weak_from_this(), op, name, url = std::move(url), username = std::move(username),
                 password = std::move(password), note = std::move(note)](threads::Reply<PasswordOperationResult> answer) {
        auto owner = weak.lock();
        auto manager = owner ? owner->manager() : Passwords::Manager();
        if (!manager) {
            answer({PasswordOperationStatus::PmNotInitialized, kNoEngineCode, false});
            return;
        }
        auto entry = manager->create_entry(text::text_to_utf16(url), text::text_to_utf16(username),
                                           text::text_to_utf16(password), text::text_to_utf16(note));
        if (!entry) {
            log::error("{}: password_entry_create returned None", name);
            answer({PasswordOperationStatus::InvalidEntry, 1, false});
            return;
        }
        // The engine answers once, maybe later on the main thread; an answer it drops closes the channel.
        manager->change_entry(static_cast<int>(op), entry, [name, answer](std::uint32_t code) {
            const auto result = result_from_code(code);
            log::info("{}: status={}, raw_status={}, accepted={}", name, status_log_name(result.status), code,
                      result.accepted);
            answer(result);
        });
    };
    auto host = passwords.host();
    // A refused post keeps the step unrun: its channel is as good as closed.
    auto posted = threads::post_and_await<PasswordOperationResult>(
        [&host](MainTask task) { return host->run_on_main(std::move(task)); }, std::move(step));
    return posted.value_or(PasswordOperationResult{PasswordOperationStatus::Unknown, kNoEngineCode, false});
}

Result<std::vector<types::PasswordEntryData>> visit_all_passwords(Passwords& passwords) {
    passwords.main_thread().assert_not_on_owner("visit_all_passwords");
    if (!passwords.manager()) {
        log::warn("visit_all_passwords: global PM not available");
        return fail(password_manager_error(PasswordManagerError::PmUnavailable));
    }
    std::promise<std::vector<types::PasswordEntryData>> sender;
    auto receiver = sender.get_future();
    auto collector = std::make_shared<PasswordCollector>(std::move(sender));
    auto step = [weak = passwords.weak_from_this(), collector = std::move(collector)]() mutable {
        auto owner = weak.lock();
        auto manager = owner ? owner->manager() : Passwords::Manager();
        if (!manager) {
            collector.reset();
            return;
        }
        auto visitor = engine::make_ref<CollectingPasswordVisitor>(std::move(collector));
        if (manager->visit_entries(visitor) == 0) log::warn("visit_all_passwords: CEF returned 0 (fail to start visit)");
    };
    auto host = passwords.host();
    bool posted = host->run_on_main(std::move(step));
    if (posted) {
        try {
            return receiver.get();
        } catch (const std::future_error&) {
        }
    }
    log::warn("visit_all_passwords: result channel dropped");
    return fail(password_manager_error(PasswordManagerError::ResultChannelClosed));
}

} // namespace merivane::browser::passwords
