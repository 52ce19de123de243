#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/services.hpp"
#include "support/thread_checker.hpp"

// In-process stand-ins of the engine's browser services for unit tests: a password store kept in
// memory only, an extension manager with scripted extensions and actions, web notifications and
// profile deletions a test plays, site settings, and download items whose state a test sets. Like the model engine, they are driven on the test's main thread: the managers' and site settings' engine calls check it (bound by the first).
namespace merivane::platform::engine::model {

class ModelPasswordEntry final : public PasswordEntry {
public:
    ModelPasswordEntry(std::u16string url, std::u16string username, std::u16string password, std::u16string note)
        : url_(std::move(url)), username_(std::move(username)), password_(std::move(password)), note_(std::move(note)) {}
    std::u16string url() const override { return url_; }
    std::u16string username() const override { return username_; }
    std::u16string password() const override { return password_; }
    std::u16string note() const override { return note_; }

private:
    std::u16string url_, username_, password_, note_;
};

// Entries are identified by (url, username). The CSV dialect: a header naming "url", "username",
// "password" and optionally "note" (any order); a row clashing with a saved entry of another
// password is a conflict the resolver decides.
class ModelPasswordManager final : public PasswordManager {
public:
    Ref<PasswordEntry> create_entry(std::u16string url, std::u16string username, std::u16string password,
                                    std::u16string note) override;
    int import_csv(std::u16string text, Ref<PasswordImportCallback> callback) override;
    std::uint32_t add_entry(Ref<PasswordEntry> entry) override;
    std::uint32_t update_entry(Ref<PasswordEntry> entry) override;
    std::uint32_t remove_entry(Ref<PasswordEntry> entry) override;
    int visit_entries(Ref<PasswordVisitor> visitor) override;
    Ref<Registration> add_observer(Ref<PasswordObserver> observer) override;

    // ---- test controls ----
    void set_no_stores(bool on) { no_stores_ = on; }
    void refuse_visits(bool on) { refuse_visits_ = on; }
    void refuse_observers(bool on) { refuse_observers_ = on; }
    void refuse_imports(bool on) { refuse_imports_ = on; }
    // The visit hands nothing in place of the entry at `index`.
    void drop_entry_at(std::optional<std::int32_t> index) { drop_at_ = index; }
    // The import ends with neither entries nor failures.
    void reject_imports_silently(bool on) { silent_reject_ = on; }
    std::size_t size() const { return entries_.size(); }
    std::optional<std::u16string> password_of(const std::u16string& url, const std::u16string& username) const;

private:
    struct Key {
        std::u16string url, username;
        auto operator<=>(const Key&) const = default;
    };
    struct Stored {
        std::u16string password, note;
    };
    void notify(int kind, const Key& key, const Stored& value);
    std::vector<std::pair<Key, Stored>> entries_; // insertion order
    std::vector<Ref<PasswordObserver>> observers_;
    bool no_stores_ = false, refuse_visits_ = false, refuse_observers_ = false, refuse_imports_ = false,
         silent_reject_ = false;
    std::optional<std::int32_t> drop_at_;
    ThreadChecker main_thread_;

public:
    struct PendingImport {
        std::vector<std::pair<Key, Stored>> rows;      // new rows without a clash
        std::vector<std::pair<Key, Stored>> conflicts; // clashing rows
        std::vector<std::pair<Key, std::uint32_t>> failures;
    };
    // 0 replace (indices), 1 replace all, 2 skip all, 3 cancel.
    void finish_import(Ref<PasswordImportCallback> callback, PendingImport import, int action,
                       const std::vector<std::int32_t>& indices);

private:
    std::pair<Key, Stored>* find(const Key& key);
};

class ModelExtension final : public Extension {
public:
    struct Data {
        std::string id, name, short_name, description, version, path, icon_path, homepage_url;
        bool enabled = true;
        std::uint32_t disable_reasons = 0;
        std::vector<ExtensionPageRecord> pages;
    };
    explicit ModelExtension(Data data) : data_(std::move(data)) {}
    std::string identifier() const override { return data_.id; }
    std::string name() const override { return data_.name; }
    std::string short_name() const override { return data_.short_name; }
    std::string description() const override { return data_.description; }
    std::string version() const override { return data_.version; }
    std::string path() const override { return data_.path; }
    std::string icon_path() const override { return data_.icon_path; }
    std::string homepage_url() const override { return data_.homepage_url; }
    bool enabled() const override { return data_.enabled; }
    std::uint32_t disable_reasons() const override { return data_.disable_reasons; }
    std::vector<ExtensionPageRecord> pages() const override { return data_.pages; }

private:
    Data data_;
};

// Scripted extensions and their actions; every call is counted in `calls`.
class ModelExtensionManager final : public ExtensionManager {
public:
    struct Action {
        std::map<float, std::string> icon_png; // by scale; an empty text is a PNG of size 0
        bool has_icon = false;
        std::optional<ActionBadge> badge;
        std::string menu_json;
        int click_answer = 2;
        int popup_answer = 1;
    };
    std::vector<ModelExtension::Data> installed;
    std::map<std::string, Action> actions;
    std::map<std::string, int> open_popups; // extension id -> count
    std::vector<Ref<ExtensionObserver>> observers;
    bool refuse_observers = false;
    int status_answer = 0;
    int calls = 0;
    int visit_answer = 1;

    int visit_all(Ref<ExtensionVisitor> visitor) override;
    Ref<Extension> extension(std::string_view id) override;
    int set_enabled(std::string_view id, bool enabled) override;
    int uninstall(std::string_view id) override;
    Ref<Registration> add_observer(Ref<ExtensionObserver> observer) override;
    std::optional<std::string> action_icon_png(Ref<Browser> browser, std::string_view id, float scale) override;
    bool has_action_icon(Ref<Browser> browser, std::string_view id) override;
    std::optional<ActionBadge> action_badge(Ref<Browser> browser, std::string_view id) override;
    std::string action_context_menu(Ref<Browser> browser, std::string_view id) override;
    int execute_action_context_menu(Ref<Browser> browser, std::string_view id, std::string_view item) override;
    int click_action(Ref<Browser> browser, std::string_view id, ActionRect rect) override;
    int open_action_popup(Ref<Browser> browser, std::string_view id, ActionRect rect) override;
    int close_action_popup(Ref<Browser> browser, std::string_view id) override;
    int close_all_action_popups(Ref<Browser> browser) override;
    // The handler the program installed; a test plays the extensions' requests through it.
    Ref<ExtensionShellHandler> shell_handler;
    void set_shell_handler(Ref<ExtensionShellHandler> handler) override;

private:
    ThreadChecker main_thread_;
};

// Web notifications a test shows; each observer hears them in registration order.
class ModelNotificationManager final : public NotificationManager {
public:
    std::vector<Ref<NotificationObserver>> observers;
    bool refuse_observers = false;
    Ref<Registration> add_observer(Ref<NotificationObserver> observer) override;
    // A page of `browser` (nothing: a service worker) shows `notification`.
    void show(Ref<Browser> browser, const WebNotificationData& notification);

private:
    ThreadChecker main_thread_;
};

// Profile deletions, answered at once with `succeed` unless `hold` keeps them for `answer_held`.
class ModelProfileManager final : public ProfileManager {
public:
    std::vector<std::string> deleted; // every path asked, in order
    bool succeed = true;
    bool hold = false;
    void delete_profile(std::string path, std::function<void(std::string path, bool success)> done) override;
    // Answers the held deletions with `success`; answers how many there were.
    int answer_held(bool success);
    // Drops the held deletions unanswered, as an answer lost on its way would be (an engine that
    // shuts down answers them as failed).
    void drop_held() { held_.clear(); }

private:
    std::vector<std::pair<std::string, std::function<void(std::string, bool)>>> held_;
};

// A request context's site settings: (url, type) -> value, every call recorded in `calls` as
// "set <requesting> <top-level> <type> <value>", "list <url>", "clear <url>".
class ModelSiteSettings final : public SiteSettings {
public:
    std::vector<std::string> calls;
    std::map<std::pair<std::string, int>, int> values;
    // The listing answers nothing for these URLs.
    std::vector<std::string> unlisted;
    void set_content_setting(std::string_view requesting_url, std::string_view top_level_url, int type,
                             int value) override;
    std::optional<std::vector<std::optional<ContentSettingRecord>>> site_permissions(std::string_view url) override;
    void clear_site_permissions(std::string_view url) override;

private:
    ThreadChecker main_thread_;
};

// A download whose state the test sets between updates.
class ModelDownloadItem final : public DownloadItem {
public:
    std::uint32_t item_id = 1;
    std::string path, address;
    std::int32_t percent = 0;
    std::int64_t received = 0, total = 0, speed = 0, end_time = 0;
    bool in_progress = true, complete = false, canceled = false, interrupted = false;

    std::uint32_t id() const override { return item_id; }
    std::string full_path() const override { return path; }
    std::string url() const override { return address; }
    std::int32_t percent_complete() const override { return percent; }
    std::int64_t received_bytes() const override { return received; }
    std::int64_t total_bytes() const override { return total; }
    std::int64_t current_speed() const override { return speed; }
    std::int64_t end_time_us_since_1601() const override { return end_time; }
    bool is_in_progress() const override { return in_progress; }
    bool is_complete() const override { return complete; }
    bool is_canceled() const override { return canceled; }
    bool is_interrupted() const override { return interrupted; }
};

// Records the operations asked of a download, in order ("cancel", "pause", "resume").
class ModelDownloadCallback final : public DownloadItemCallback {
public:
    std::vector<std::string> calls;
    void cancel() override { calls.emplace_back("cancel"); }
    void pause() override { calls.emplace_back("pause"); }
    void resume() override { calls.emplace_back("resume"); }
};

} // namespace merivane::platform::engine::model
