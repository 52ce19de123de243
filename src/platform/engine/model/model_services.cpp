/*
 * Holds the model managers' state in plain containers and answers each call from that state and
 * from switches a test sets. Password changes go through one key lookup and are then reported to
 * the observers. A CSV import is first sorted into new rows, conflicts and failures.
 * `finish_import` applies that sorting, at once when nothing clashes, otherwise when the resolver
 * is answered. The extension side counts calls and reads scripted actions, and the profile and
 * site-settings parts log what they were asked. Methods that assert the main thread do so before
 * touching any state.
 */
#include "platform/engine/model/model_services.hpp"
#include "platform/engine/csv_records.hpp"
#include "platform/engine/engine.hpp"

#include <algorithm>

namespace merivane::platform::engine::model {

namespace {

bool model_web_url(const std::u16string& url) { return url.starts_with(u"https://") || url.starts_with(u"http://"); }

// A bare token: a non-null one tells the caller the observer was accepted, an empty Ref that it
// was refused.
class ModelRegistration final : public Registration {};

// One row that was not imported. The reason is 1, 2 or 3 from the sorting in `import_csv`, or 10
// when the whole import was cancelled.
class ModelImportFailure final : public PasswordImportFailure {
public:
    ModelImportFailure(std::u16string url, std::u16string username, std::uint32_t reason)
        : url_(std::move(url)), username_(std::move(username)), reason_(reason) {}
    std::u16string url() const override { return url_; }
    std::u16string username() const override { return username_; }
    std::uint32_t reason() const override { return reason_; }

private:
    std::u16string url_, username_;
    std::uint32_t reason_;
};

// Answers the import once; dropped unanswered, it releases the import's callback uncompleted.
class ModelImportResolver final : public PasswordImportConflictResolver {
public:
    ModelImportResolver(Ref<ModelPasswordManager> manager, Ref<PasswordImportCallback> callback,
                        ModelPasswordManager::PendingImport import)
        : manager_(std::move(manager)), callback_(std::move(callback)), import_(std::move(import)) {}
    void replace(const std::vector<std::int32_t>& indices) override { answer(0, indices); }
    void replace_all() override { answer(1, {}); }
    void skip_all() override { answer(2, {}); }
    void cancel() override { answer(3, {}); }

private:
    // Moving `callback_` out empties it, so a second answer stops at the check. The manager
    // reference held here keeps the store alive for as long as the resolver waits.
    void answer(int action, const std::vector<std::int32_t>& indices) {
        if (!callback_) return;
        manager_->finish_import(std::move(callback_), std::move(import_), action, indices);
    }
    Ref<ModelPasswordManager> manager_;
    Ref<PasswordImportCallback> callback_;
    ModelPasswordManager::PendingImport import_;
};

} // namespace

Ref<PasswordEntry> ModelPasswordManager::create_entry(std::u16string url, std::u16string username,
                                                      std::u16string password, std::u16string note) {
    main_thread_.assert_on_owner_or_bind("ModelPasswordManager::create_entry");
    // An empty address gives no entry. Other schemes pass here and are turned away only by
    // `add_entry`.
    if (url.empty()) return {};
    return make_ref<ModelPasswordEntry>(std::move(url), std::move(username), std::move(password), std::move(note));
}

// Looks up by address and user name together. The pointer leads into `entries_`, so it must not be
// kept across an insertion or removal.
std::pair<ModelPasswordManager::Key, ModelPasswordManager::Stored>* ModelPasswordManager::find(const Key& key) {
    auto it = std::ranges::find(entries_, key, &std::pair<Key, Stored>::first);
    return it == entries_.end() ? nullptr : &*it;
}

// Nothing means no such entry, which a test can tell apart from an entry stored with an empty
// password.
std::optional<std::u16string> ModelPasswordManager::password_of(const std::u16string& url,
                                                                const std::u16string& username) const {
    for (const auto& [key, value] : entries_)
        if (key.url == url && key.username == username) return value.password;
    return std::nullopt;
}

// Kind 0 is added, 1 changed, anything else removed. Callers update `entries_` first, so an
// observer that reads the store back sees the new state. Each observer gets an entry object of its
// own.
void ModelPasswordManager::notify(int kind, const Key& key, const Stored& value) {
    for (auto& observer : observers_) {
        auto entry = make_ref<ModelPasswordEntry>(key.url, key.username, value.password, value.note);
        if (kind == 0) observer->on_password_added(entry);
        else if (kind == 1) observer->on_password_changed(entry);
        else observer->on_password_removed(entry);
    }
}

std::uint32_t ModelPasswordManager::add_entry(Ref<PasswordEntry> entry) {
    main_thread_.assert_on_owner_or_bind("ModelPasswordManager::add_entry");
    if (no_stores_) return 3;
    if (!model_web_url(entry->url())) return 2;
    Key key{entry->url(), entry->username()};
    Stored value{entry->password(), entry->note()};
    if (auto* existing = find(key)) {
        existing->second = value;
        notify(1, key, value);
    } else {
        entries_.emplace_back(key, value);
        notify(0, key, value);
    }
    return 0;
}

// Unlike `add_entry` this does not create: an unknown address and user name pair gives 1. The pair
// is the key, so changing either one takes a removal and an addition.
std::uint32_t ModelPasswordManager::update_entry(Ref<PasswordEntry> entry) {
    main_thread_.assert_on_owner_or_bind("ModelPasswordManager::update_entry");
    if (no_stores_) return 3;
    Key key{entry->url(), entry->username()};
    auto* existing = find(key);
    if (!existing) return 1;
    existing->second = {entry->password(), entry->note()};
    notify(1, key, existing->second);
    return 0;
}

std::uint32_t ModelPasswordManager::remove_entry(Ref<PasswordEntry> entry) {
    main_thread_.assert_on_owner_or_bind("ModelPasswordManager::remove_entry");
    if (no_stores_) return 3;
    Key key{entry->url(), entry->username()};
    auto it = std::ranges::find(entries_, key, &std::pair<Key, Stored>::first);
    if (it == entries_.end()) return 1;
    // The copy must come before the erase, because the observers are told the key and value after
    // the entry has left the store.
    auto removed = *it;
    entries_.erase(it);
    notify(2, removed.first, removed.second);
    return 0;
}

// Returns 0 only when visits are refused. An empty store gives 1 without the visitor being called,
// so a caller cannot wait for a last visit to learn that the walk ended.
int ModelPasswordManager::visit_entries(Ref<PasswordVisitor> visitor) {
    main_thread_.assert_on_owner_or_bind("ModelPasswordManager::visit_entries");
    if (refuse_visits_) return 0;
    const auto total = static_cast<std::int32_t>(entries_.size());
    // Walks a copy, so a visitor may add or remove entries meanwhile; `total` and the positions
    // stay those of the start.
    const auto snapshot = entries_;
    for (std::int32_t i = 0; i < total; ++i) {
        Ref<PasswordEntry> entry;
        // At position `drop_at_` the visitor gets an empty Ref, with index and total still
        // counting it.
        if (drop_at_ != i) {
            const auto& [key, value] = snapshot[static_cast<std::size_t>(i)];
            entry = make_ref<ModelPasswordEntry>(key.url, key.username, value.password, value.note);
        }
        if (!visitor->visit(entry, i, total)) break;
    }
    return 1;
}

Ref<Registration> ModelPasswordManager::add_observer(Ref<PasswordObserver> observer) {
    main_thread_.assert_on_owner_or_bind("ModelPasswordManager::add_observer");
    if (refuse_observers_) return {};
    observers_.push_back(std::move(observer));
    return make_ref<ModelRegistration>();
}

// Returns 0 when refused, with the callback untouched, and 1 once the import is taken on. Without
// conflicts the callback completes before this returns. With conflicts nothing is stored yet, not
// even the clean new rows, until the resolver answers.
int ModelPasswordManager::import_csv(std::u16string text, Ref<PasswordImportCallback> callback) {
    main_thread_.assert_on_owner_or_bind("ModelPasswordManager::import_csv");
    if (refuse_imports_) return 0;
    // Accepted by return value, yet completed with no imports and no failures to explain it.
    if (silent_reject_) {
        callback->on_import_complete(0, {});
        return 1;
    }
    auto records = csv_records(std::u16string_view(text));
    PendingImport import;
    // Text without records leaves the import empty, which completes below with a count of 0.
    if (!records.empty()) {
        auto header = records.front();
        // A byte order mark would otherwise stick to the first column's name and hide that column
        // from the exact match below.
        if (!header.empty() && header[0].starts_with(u"\uFEFF")) header[0].erase(0, 1);
        // Columns are found by exact name, so their order in the file is free. With a repeated
        // name the first one counts.
        auto column = [&](std::u16string_view name) -> std::optional<std::size_t> {
            for (std::size_t i = 0; i < header.size(); ++i)
                if (header[i] == name) return i;
            return std::nullopt;
        };
        const auto url_at = column(u"url"), user_at = column(u"username"), pass_at = column(u"password"),
                   note_at = column(u"note");
        for (std::size_t r = 1; r < records.size(); ++r) {
            const auto& row = records[r];
            // A missing column or a short row reads as empty text. A file without a `password`
            // column therefore fails every row that has an address, with reason 1.
            auto cell = [&](std::optional<std::size_t> at) {
                return at && *at < row.size() ? row[*at] : std::u16string();
            };
            Key key{cell(url_at), cell(user_at)};
            Stored value{cell(pass_at), cell(note_at)};
            if (key.url.empty()) import.failures.emplace_back(key, 2);
            else if (value.password.empty()) import.failures.emplace_back(key, 1);
            else if (!model_web_url(key.url)) import.failures.emplace_back(key, 3);
            else if (auto* existing = find(key); existing && existing->second.password != value.password)
                import.conflicts.emplace_back(key, value);
            else if (!existing)
                import.rows.emplace_back(key, value);
        }
    }
    // Action 2 takes no conflicts, and here there are none to skip.
    if (import.conflicts.empty()) {
        finish_import(std::move(callback), std::move(import), 2, {});
        return 1;
    }
    std::vector<Ref<PasswordEntry>> clashing;
    for (const auto& [key, value] : import.conflicts)
        clashing.push_back(make_ref<ModelPasswordEntry>(key.url, key.username, value.password, value.note));
    // This second reference keeps the callback alive during the call, even if the resolver, which
    // receives the other one, is answered or dropped inside it.
    auto cb = callback;
    cb->on_import_conflicts(std::move(clashing),
                            make_ref<ModelImportResolver>(Ref<ModelPasswordManager>(this), std::move(callback),
                                                          std::move(import)));
    return 1;
}

// Action 0 replaces the conflicts listed in `indices`, 1 replaces all, 2 skips all and 3 cancels.
// `indices` is read only for action 0.
void ModelPasswordManager::finish_import(Ref<PasswordImportCallback> callback, PendingImport import, int action,
                                         const std::vector<std::int32_t>& indices) {
    main_thread_.assert_on_owner_or_bind("ModelPasswordManager::finish_import");
    std::vector<Ref<PasswordImportFailure>> failures;
    // Cancelling stores nothing: the new rows and the conflicts come back as failures with reason
    // 10 and a count of 0.
    if (action == 3) {
        for (const auto& [key, value] : import.rows) failures.push_back(make_ref<ModelImportFailure>(key.url, key.username, 10));
        for (const auto& [key, value] : import.conflicts)
            failures.push_back(make_ref<ModelImportFailure>(key.url, key.username, 10));
        callback->on_import_complete(0, std::move(failures));
        return;
    }
    std::int32_t imported = 0;
    for (const auto& [key, value] : import.rows) {
        entries_.emplace_back(key, value);
        notify(0, key, value);
        ++imported;
    }
    for (std::size_t i = 0; i < import.conflicts.size(); ++i) {
        // Indices are positions in the list given to `on_import_conflicts`, which has the same
        // order. With three conflicts, {0, 2} takes the first and third; an index of 7 matches
        // nothing.
        const bool take = action == 1 || (action == 0 && std::ranges::find(indices, static_cast<std::int32_t>(i)) != indices.end());
        if (!take) continue;
        const auto& [key, value] = import.conflicts[i];
        // Looked up again because the store may have changed while the resolver waited. An entry
        // removed since then is neither restored nor counted.
        if (auto* existing = find(key)) {
            existing->second = value;
            notify(1, key, value);
            ++imported;
        }
    }
    for (const auto& [key, reason] : import.failures)
        failures.push_back(make_ref<ModelImportFailure>(key.url, key.username, reason));
    callback->on_import_complete(imported, std::move(failures));
}

// The result is the scripted `visit_answer`, whatever the visitor did and however many extensions
// it saw.
int ModelExtensionManager::visit_all(Ref<ExtensionVisitor> visitor) {
    main_thread_.assert_on_owner_or_bind("ModelExtensionManager::visit_all");
    ++calls;
    for (const auto& data : installed)
        if (!visitor->visit(make_ref<ModelExtension>(data))) break;
    return visit_answer;
}

Ref<Extension> ModelExtensionManager::extension(std::string_view id) {
    main_thread_.assert_on_owner_or_bind("ModelExtensionManager::extension");
    ++calls;
    for (const auto& data : installed)
        if (data.id == id) return make_ref<ModelExtension>(data);
    return {};
}

// A nonzero `status_answer` is returned before anything changes. Otherwise an unknown id gives 1.
// Observers are not called from here, so a test reports the change itself.
int ModelExtensionManager::set_enabled(std::string_view id, bool enabled) {
    main_thread_.assert_on_owner_or_bind("ModelExtensionManager::set_enabled");
    ++calls;
    if (status_answer != 0) return status_answer;
    for (auto& data : installed)
        if (data.id == id) {
            data.enabled = enabled;
            return 0;
        }
    return 1;
}

// Removes only the `installed` record. The id's scripted action and its open popups stay, since
// the action methods do not consult `installed`.
int ModelExtensionManager::uninstall(std::string_view id) {
    main_thread_.assert_on_owner_or_bind("ModelExtensionManager::uninstall");
    ++calls;
    if (status_answer != 0) return status_answer;
    auto it = std::ranges::find(installed, id, &ModelExtension::Data::id);
    if (it == installed.end()) return 1;
    installed.erase(it);
    return 0;
}

Ref<Registration> ModelExtensionManager::add_observer(Ref<ExtensionObserver> observer) {
    main_thread_.assert_on_owner_or_bind("ModelExtensionManager::add_observer");
    ++calls;
    if (refuse_observers) return {};
    observers.push_back(std::move(observer));
    return make_ref<ModelRegistration>();
}

std::optional<std::string> ModelExtensionManager::action_icon_png(Ref<Browser>, std::string_view id, float scale) {
    main_thread_.assert_on_owner_or_bind("ModelExtensionManager::action_icon_png");
    ++calls;
    auto it = actions.find(std::string(id));
    if (it == actions.end()) return std::nullopt;
    // The scale must match a scripted key exactly; an icon scripted for 1 is not offered for 2.
    auto png = it->second.icon_png.find(scale);
    if (png == it->second.icon_png.end()) return std::nullopt;
    return png->second;
}

// Reads its own flag, independent of `icon_png`, so a test can announce an icon whose image cannot
// be fetched.
bool ModelExtensionManager::has_action_icon(Ref<Browser>, std::string_view id) {
    main_thread_.assert_on_owner_or_bind("ModelExtensionManager::has_action_icon");
    ++calls;
    auto it = actions.find(std::string(id));
    return it != actions.end() && it->second.has_icon;
}

std::optional<ActionBadge> ModelExtensionManager::action_badge(Ref<Browser>, std::string_view id) {
    main_thread_.assert_on_owner_or_bind("ModelExtensionManager::action_badge");
    ++calls;
    auto it = actions.find(std::string(id));
    return it == actions.end() ? std::nullopt : it->second.badge;
}

std::string ModelExtensionManager::action_context_menu(Ref<Browser>, std::string_view id) {
    main_thread_.assert_on_owner_or_bind("ModelExtensionManager::action_context_menu");
    ++calls;
    auto it = actions.find(std::string(id));
    return it == actions.end() ? std::string() : it->second.menu_json;
}

// Succeeds for any id with a scripted action; the command itself is ignored.
int ModelExtensionManager::execute_action_context_menu(Ref<Browser>, std::string_view id, std::string_view) {
    main_thread_.assert_on_owner_or_bind("ModelExtensionManager::execute_action_context_menu");
    ++calls;
    return actions.contains(std::string(id)) ? 1 : 0;
}

// Returns the scripted answer and leaves `open_popups` alone, so a click does not count as an
// opened popup.
int ModelExtensionManager::click_action(Ref<Browser>, std::string_view id, ActionRect) {
    main_thread_.assert_on_owner_or_bind("ModelExtensionManager::click_action");
    ++calls;
    auto it = actions.find(std::string(id));
    return it == actions.end() ? 0 : it->second.click_answer;
}

int ModelExtensionManager::open_action_popup(Ref<Browser>, std::string_view id, ActionRect) {
    main_thread_.assert_on_owner_or_bind("ModelExtensionManager::open_action_popup");
    ++calls;
    auto it = actions.find(std::string(id));
    // An unknown id and a scripted answer of 0 look the same to the caller, and neither counts as
    // open.
    if (it == actions.end() || it->second.popup_answer == 0) return 0;
    ++open_popups[std::string(id)];
    return it->second.popup_answer;
}

int ModelExtensionManager::close_action_popup(Ref<Browser>, std::string_view id) {
    main_thread_.assert_on_owner_or_bind("ModelExtensionManager::close_action_popup");
    ++calls;
    auto it = open_popups.find(std::string(id));
    if (it == open_popups.end()) return 0;
    // Drops the id's whole count, so one close ends a popup that was opened twice and still
    // returns 1.
    open_popups.erase(it);
    return 1;
}

// Returns the sum of the opens: `a` opened twice and `b` once gives 3.
int ModelExtensionManager::close_all_action_popups(Ref<Browser>) {
    main_thread_.assert_on_owner_or_bind("ModelExtensionManager::close_all_action_popups");
    ++calls;
    int n = 0;
    for (auto& [id, count] : open_popups) n += count;
    open_popups.clear();
    return n;
}

void ModelExtensionManager::set_shell_handler(Ref<ExtensionShellHandler> handler) {
    main_thread_.assert_on_owner_or_bind("ModelExtensionManager::set_shell_handler");
    ++calls;
    shell_handler = std::move(handler);
}

Ref<Registration> ModelNotificationManager::add_observer(Ref<NotificationObserver> observer) {
    main_thread_.assert_on_owner_or_bind("ModelNotificationManager::add_observer");
    if (refuse_observers) return {};
    observers.push_back(std::move(observer));
    return make_ref<ModelRegistration>();
}

void ModelNotificationManager::show(Ref<Browser> browser, const WebNotificationData& notification) {
    main_thread_.assert_on_owner_or_bind("ModelNotificationManager::show");
    // Copying the Ref holds each observer for the length of its call.
    for (auto observer : observers) observer->on_notification_received(browser, notification);
}

void ModelProfileManager::delete_profile(std::string path, std::function<void(std::string, bool)> done) {
    // Recorded before the outcome is known, so held and failed deletions are listed too. It also
    // has to precede the moves of `path` below.
    deleted.push_back(path);
    if (hold) {
        held_.emplace_back(std::move(path), std::move(done));
        return;
    }
    if (done) done(std::move(path), succeed);
}

int ModelProfileManager::answer_held(bool success) {
    // Takes the list out first, so a deletion requested from within `done` is held for the next
    // call. The returned count includes requests that came without a `done`.
    auto held = std::exchange(held_, {});
    for (auto& [path, done] : held)
        if (done) done(std::move(path), success);
    return static_cast<int>(held.size());
}

void ModelSiteSettings::set_content_setting(std::string_view requesting_url, std::string_view top_level_url, int type,
                                            int value) {
    main_thread_.assert_on_owner_or_bind("ModelSiteSettings::set_content_setting");
    calls.push_back("set " + std::string(requesting_url) + " " + std::string(top_level_url) + " " +
                    std::to_string(type) + " " + std::to_string(value));
    values[{std::string(requesting_url), type}] = value;
}

std::optional<std::vector<std::optional<ContentSettingRecord>>> ModelSiteSettings::site_permissions(
    std::string_view url) {
    main_thread_.assert_on_owner_or_bind("ModelSiteSettings::site_permissions");
    calls.push_back("list " + std::string(url));
    // An address in `unlisted` gets no list at all, which differs from the empty list of an
    // address without settings.
    if (std::ranges::find(unlisted, url) != unlisted.end()) return std::nullopt;
    std::vector<std::optional<ContentSettingRecord>> out;
    for (const auto& [key, value] : values)
        if (key.first == url) out.push_back(ContentSettingRecord{key.second, value, false, false, false});
    return out;
}

// Removes the settings of every type for this exact address; `unlisted` is unaffected.
void ModelSiteSettings::clear_site_permissions(std::string_view url) {
    main_thread_.assert_on_owner_or_bind("ModelSiteSettings::clear_site_permissions");
    calls.push_back("clear " + std::string(url));
    std::erase_if(values, [&](const auto& entry) { return entry.first.first == url; });
}

} // namespace merivane::platform::engine::model
