#pragma once

// The Chromium engine's saved passwords: Chromium's own password store of the engine's default
// profile, reached through chrome://password-manager's passwordsPrivate API in a hidden page.
// Area-internal.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/chromium/chromium_settings_page.hpp"
#include "support/thread_checker.hpp"

namespace merivane::platform::engine::chromium {

// One saved password as the store or the program gives it (UTF-8).
struct StoredPassword {
    std::string url;
    std::string username;
    std::string password;
    std::string note;
};

// A CSV file's rows as Chromium's importer reads them: the header names the columns (url,
// username, password and note, with their usual other names, in any case and order).
struct CsvPasswordRows {
    std::vector<StoredPassword> rows;
    bool has_header = false; // a header naming at least a url and a password column
};
CsvPasswordRows parse_password_csv(std::string_view text);

// "scheme://host[:port]/" of an http(s) address with a host; empty for anything else.
std::string password_signon_realm(std::string_view url);

// The reason number (the engine's) a row fails the import with before the store sees it; 0 when
// it may go to the store: 1 no password, 2 no url, 3 an invalid url, 4 to 7 a value too long.
std::uint32_t password_row_failure(const StoredPassword& row);

// Every method runs on the main thread. The store lives in a browser process of its own (the
// engine's default profile), started on first use; its page closes when idle. Passwords go to
// Chromium over the pipe only: no log line, error text or file of ours carries one.
class ChromiumPasswordManager final : public PasswordManager {
public:
    // Answers the store's browser process, started when needed; nothing when it cannot run.
    using OpenStore = std::function<void(std::function<void(std::shared_ptr<ChromiumProcess>)>)>;
    explicit ChromiumPasswordManager(OpenStore open_store);

    Ref<PasswordEntry> create_entry(std::u16string url, std::u16string username, std::u16string password,
                                    std::u16string note) override;
    int import_csv(std::u16string text, Ref<PasswordImportCallback> callback) override;
    // The store answers later: these refuse (no stores, 3); change_entry is this engine's form.
    std::uint32_t add_entry(Ref<PasswordEntry> entry) override;
    std::uint32_t update_entry(Ref<PasswordEntry> entry) override;
    std::uint32_t remove_entry(Ref<PasswordEntry> entry) override;
    void change_entry(int operation, Ref<PasswordEntry> entry, std::function<void(std::uint32_t)> done) override;
    int visit_entries(Ref<PasswordVisitor> visitor) override;
    Ref<Registration> add_observer(Ref<PasswordObserver> observer) override;

    // Applies an import's rows once its conflicts are answered (-1: none asked). Public for the
    // resolver; `replace` holds the conflicts to replace.
    struct Import;
    void finish_import(std::shared_ptr<Import> import, std::vector<StoredPassword> replace, bool cancelled);

    // How long the store's page stays open after its last use.
    static constexpr std::int64_t kIdleMs = 30000;

private:
    // The store's page, or nothing with why.
    void with_page(std::function<void(std::shared_ptr<SettingsPage> page, const std::string& why)> use);
    void evaluate(std::string expression, SettingsPage::Done done);
    void notify(int kind, const StoredPassword& entry);
    void read_all(std::function<void(Result<std::vector<StoredPassword>>)> done);

    ThreadChecker main_thread_; // bound by the first call
    OpenStore open_store_;
    std::shared_ptr<ChromiumProcess> process_;
    std::shared_ptr<SettingsPage> page_;
    bool opening_ = false;
    std::vector<std::function<void(std::shared_ptr<SettingsPage>, const std::string&)>> waiting_;
    std::vector<Ref<PasswordObserver>> observers_;
    bool warned_sync_ = false;
};

} // namespace merivane::platform::engine::chromium
