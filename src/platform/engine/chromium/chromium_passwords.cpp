/*
 * Reads and changes Chromium's saved passwords by running a script in the browser's own password
 * page and turning its numeric answers into results for callers and observers. Each store
 * operation builds an expression, waits for the shared page to be open and continues in a
 * callback, so answers usually come after the call has returned. An import parses the CSV text,
 * reads the whole store once, sorts the rows into new, unchanged, conflicting and failed, and
 * writes only after the program has answered the conflicts. The import's state is shared between
 * these steps, and its callback is emptied on completion, which marks it as finished. All entry
 * points belong to one thread, bound by the first call.
 */
#include "platform/engine/chromium/chromium_passwords.hpp"

#include <algorithm>

#include "platform/engine/csv_records.hpp"
#include "support/log.hpp"
#include "support/url/url.hpp"
#include "support/utf16.hpp"
#include "support/ascii.hpp"

namespace merivane::platform::engine::chromium {

namespace {

// The store's operations in the page. Every answer is a number or the entries; nothing thrown
// names a value.
constexpr std::string_view kPasswordsApi = R"JS((() => {
  const pp = chrome.passwordsPrivate;
  const realm = (u) => {
    try {
      const x = new URL(u);
      return (x.protocol === 'http:' || x.protocol === 'https:') && x.hostname ? x.origin + '/' : null;
    } catch (e) { return null; }
  };
  const details = async () => {
    const listed = (await pp.getSavedPasswordList()).filter(c => !c.isPasskey);
    return listed.length ? await pp.requestCredentialsDetails(listed.map(c => c.id)) : [];
  };
  const find = (list, e) => {
    const r = realm(e.url);
    return list.find(c => (c.username || '') === e.username && (c.affiliatedDomains || []).some(d => d.signonRealm === r));
  };
  // The store applies a change a moment after it answered.
  const settle = async (done) => {
    for (let i = 0; i < 200; i++) {
      if (done(await details())) return;
      await new Promise(r => setTimeout(r, 25));
    }
  };
  // A saved address and user name is changed instead (100: changed).
  const add = async (e) => {
    if (!realm(e.url)) return 2;
    if (!e.password) return 1;
    if (find(await details(), e)) return (await update(e)) === 0 ? 100 : 1;
    try {
      await pp.addPassword({url: e.url, username: e.username, password: e.password, note: e.note, useAccountStore: false});
    } catch (x) { return 1; }
    await settle(l => !!find(l, e));
    return 0;
  };
  const update = async (e) => {
    if (!realm(e.url)) return 2;
    if (!e.password) return 1;
    const c = find(await details(), e);
    if (!c) return 1;
    try { await pp.changeCredential({...c, password: e.password, note: e.note}); } catch (x) { return 1; }
    await settle(l => { const n = find(l, e); return !!n && n.password === e.password && (n.note || '') === e.note; });
    return 0;
  };
  const remove = async (e) => {
    if (!realm(e.url)) return 2;
    const c = find(await details(), e);
    if (!c) return 1;
    pp.removeCredential(c.id, c.storedIn);
    await settle(l => !find(l, e));
    return 0;
  };
  const list = async () => (await details()).map(c => ({
    url: ((c.affiliatedDomains || [])[0] || {}).url || '', username: c.username || '',
    password: c.password || '', note: c.note || ''}));
  const each = async (op, rows) => { const out = []; for (const e of rows) out.push(await op(e)); return out; };
  return {list, add, update, remove, each};
})())JS";

// The test for chrome comes first, so the expression gives false instead of throwing on a page
// without that object.
constexpr std::string_view kPasswordsReady = "!!(globalThis.chrome && chrome.passwordsPrivate)";
constexpr std::string_view kPasswordsPage = "chrome://password-manager/passwords";

// Limits of Chromium's importer.
constexpr std::size_t kMaxUrl = 2048, kMaxValue = 1000;

// An entry with its own copy of the values, so it stays valid whatever later happens in the store.
// Each getter converts the text anew.
class PlainPasswordEntry final : public PasswordEntry {
public:
    explicit PlainPasswordEntry(StoredPassword entry) : entry_(std::move(entry)) {}
    std::u16string url() const override { return text::text_to_utf16(entry_.url); }
    std::u16string username() const override { return text::text_to_utf16(entry_.username); }
    std::u16string password() const override { return text::text_to_utf16(entry_.password); }
    std::u16string note() const override { return text::text_to_utf16(entry_.note); }
    const StoredPassword& entry() const { return entry_; }

private:
    StoredPassword entry_;
};

// Keeps the address and user name of a failed row but not its password or note, which the callback
// has no way to ask for.
class PlainImportFailure final : public PasswordImportFailure {
public:
    PlainImportFailure(const StoredPassword& row, std::uint32_t reason) : url_(row.url), username_(row.username), reason_(reason) {}
    std::u16string url() const override { return text::text_to_utf16(url_); }
    std::u16string username() const override { return text::text_to_utf16(username_); }
    std::uint32_t reason() const override { return reason_; }

private:
    std::string url_, username_;
    std::uint32_t reason_;
};

class PlainRegistration final : public Registration {};

StoredPassword stored_of(const PasswordEntry& entry) {
    return {text::utf16_to_text_lossy(entry.url()), text::utf16_to_text_lossy(entry.username()),
            text::utf16_to_text_lossy(entry.password()), text::utf16_to_text_lossy(entry.note())};
}

// An element that is not an unsigned number counts as 1, the script's code for a refused change.
// The caller has to check the array's length first.
std::uint32_t code_at(const Json& codes, std::size_t i) {
    return codes[i].is_number_unsigned() ? codes[i].get<std::uint32_t>() : 1u;
}

// The keys are the ones the script reads from its entries. The dumped object goes into an
// expression as a literal, with quotes and line breaks in the values escaped by the JSON writer.
Json json_of(const StoredPassword& e) {
    return {{"url", e.url}, {"username", e.username}, {"password", e.password}, {"note", e.note}};
}

std::string lowered_trimmed(std::string_view text) { return ascii::lower(ascii::trim(text)); }

} // namespace

CsvPasswordRows parse_password_csv(std::string_view text) {
    // With the byte order mark left on, the first column's name would match nothing in the table.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    auto records = engine::csv_records(text);
    CsvPasswordRows out;
    if (records.empty()) return out;
    static const std::vector<std::pair<std::string_view, int>> names = {
        {"url", 0},      {"website", 0},  {"origin", 0},         {"hostname", 0},       {"login_uri", 0},
        {"username", 1}, {"user", 1},     {"login", 1},          {"account", 1},        {"login_username", 1},
        {"password", 2}, {"login_password", 2}, {"note", 3},     {"notes", 3},          {"comment", 3},
        {"comments", 3}, {"extra", 3}};
    // Indexed by the numbers of the table above: 0 address, 1 user name, 2 password, 3 note. The
    // first column that matches keeps its place, so with both "url" and "website" the leftmost is
    // read.
    std::optional<std::size_t> columns[4];
    const auto& header = records.front();
    for (std::size_t i = 0; i < header.size(); ++i) {
        const auto name = lowered_trimmed(header[i]);
        for (const auto& [known, column] : names)
            if (name == known && !columns[column]) columns[column] = i;
    }
    // Address and password columns are required; without a user name or note column those values
    // are just empty.
    out.has_header = columns[0] && columns[2];
    if (!out.has_header) return out;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const auto& row = records[r];
        // A row shorter than the header gives empty text for its absent cells instead of reading
        // past its end.
        auto cell = [&](int column) { return columns[column] && *columns[column] < row.size() ? row[*columns[column]] : std::string(); };
        out.rows.push_back({cell(0), cell(1), cell(2), cell(3)});
    }
    return out;
}

std::string password_signon_realm(std::string_view url) {
    auto parsed = url::parse(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host || parsed->host->empty())
        return {};
    return parsed->origin() + "/";
}

// Returns the first reason that applies, or 0 for a row that can be imported; a row without
// address and password gives 2. Lengths are in UTF-8 bytes, so a password of 600 two-byte letters
// is 1200 and gives 5. These numbers are not the script's: its 2 is a bad address, which is 3
// here.
std::uint32_t password_row_failure(const StoredPassword& row) {
    if (row.url.empty()) return 2;
    if (row.password.empty()) return 1;
    if (row.url.size() > kMaxUrl) return 4;
    if (password_signon_realm(row.url).empty()) return 3;
    if (row.password.size() > kMaxValue) return 5;
    if (row.username.size() > kMaxValue) return 6;
    if (row.note.size() > kMaxValue) return 7;
    return 0;
}

// The state of one import, held by the callbacks and the resolver until the last of them lets go.
struct ChromiumPasswordManager::Import {
    // Emptied when the import completes; finish_import() does nothing once it is empty.
    Ref<PasswordImportCallback> callback;
    std::vector<StoredPassword> rows;      // new to the store
    std::vector<StoredPassword> conflicts; // the same address and user name with another password
    std::vector<std::pair<StoredPassword, std::uint32_t>> failures;
    std::int32_t unchanged = 0; // already saved as they are
};

namespace {

// The program's answer to an import's conflicts, once. Released unanswered, it releases the
// import's callback uncompleted.
class ChromiumImportResolver final : public PasswordImportConflictResolver {
public:
    ChromiumImportResolver(Ref<ChromiumPasswordManager> manager, std::shared_ptr<ChromiumPasswordManager::Import> import)
        : manager_(std::move(manager)), import_(std::move(import)) {}
    // The indices are places in the list given to on_import_conflicts(). Walking the conflicts
    // instead of the indices ignores unknown numbers and takes a repeated one once: {2, 2, 9} with
    // three conflicts picks the last only.
    void replace(const std::vector<std::int32_t>& indices) override {
        if (!import_) return;
        std::vector<StoredPassword> chosen;
        for (std::size_t i = 0; i < import_->conflicts.size(); ++i)
            if (std::ranges::find(indices, static_cast<std::int32_t>(i)) != indices.end()) chosen.push_back(import_->conflicts[i]);
        answer(std::move(chosen), false);
    }
    void replace_all() override {
        // The list is copied as the argument, before answer() gives the import away.
        if (import_) answer(import_->conflicts, false);
    }
    void skip_all() override { answer({}, false); }
    void cancel() override { answer({}, true); }

private:
    void answer(std::vector<StoredPassword> replace, bool cancelled) {
        // Moving the pointer out leaves it null, so a second answer of whatever kind has no
        // effect.
        if (auto import = std::move(import_)) manager_->finish_import(std::move(import), std::move(replace), cancelled);
    }
    Ref<ChromiumPasswordManager> manager_;
    std::shared_ptr<ChromiumPasswordManager::Import> import_;
};

} // namespace

ChromiumPasswordManager::ChromiumPasswordManager(OpenStore open_store) : open_store_(std::move(open_store)) {}

// Hands `use` the open page, or a null page and the reason. While the process lives, the call runs
// at once; otherwise it queues, and only the first in the queue asks for the store, so many calls
// during a start share one process. A failed start is not remembered: the next call tries again.
void ChromiumPasswordManager::with_page(std::function<void(std::shared_ptr<SettingsPage>, const std::string&)> use) {
    if (page_ && process_ && !process_->ended) return use(page_, {});
    // Queued before the store is opened, so that the request is found even if the opener answers
    // immediately.
    waiting_.push_back(std::move(use));
    if (std::exchange(opening_, true)) return;
    Ref<ChromiumPasswordManager> self(this);
    open_store_([self](std::shared_ptr<ChromiumProcess> process) {
        self->opening_ = false;
        self->process_ = std::move(process);
        // The old page belongs to a process that has ended or never started, so it goes before a
        // new one is made.
        self->page_.reset();
        std::string why;
        if (self->process_ && !self->process_->ended)
            self->page_ = std::make_shared<SettingsPage>(self->process_, std::string(kPasswordsPage),
                                                         std::string(kPasswordsReady), kIdleMs);
        else
            why = "the password store's browser process did not start";
        // The queue is taken out first: a request that calls with_page() again may add to waiting_
        // while this loop runs.
        for (auto& use : std::exchange(self->waiting_, {})) use(self->page_, why);
    });
}

// `done` gets the script's answer, or an error when the store did not open, so callers handle both
// in one place.
void ChromiumPasswordManager::evaluate(std::string expression, SettingsPage::Done done) {
    with_page([expression = std::move(expression), done = std::move(done)](std::shared_ptr<SettingsPage> page,
                                                                           const std::string& why) mutable {
        if (!page) return done(fail(why));
        page->evaluate(std::move(expression), std::move(done));
    });
}

void ChromiumPasswordManager::notify(int kind, const StoredPassword& entry) {
    // Runs over a copy, since an observer may register another one from inside its call and so
    // reallocate observers_.
    for (auto observers = observers_; auto& observer : observers) {
        auto plain = make_ref<PlainPasswordEntry>(entry);
        if (kind == 0) observer->on_password_added(plain);
        else if (kind == 1) observer->on_password_changed(plain);
        else observer->on_password_removed(plain);
    }
}

// Only builds the value; nothing reaches the store until it is passed to change_entry(). An empty
// address gives no entry.
Ref<PasswordEntry> ChromiumPasswordManager::create_entry(std::u16string url, std::u16string username,
                                                         std::u16string password, std::u16string note) {
    main_thread_.assert_on_owner_or_bind("ChromiumPasswordManager::create_entry");
    if (url.empty()) return {};
    return make_ref<PlainPasswordEntry>(StoredPassword{text::utf16_to_text_lossy(url), text::utf16_to_text_lossy(username),
                                                       text::utf16_to_text_lossy(password), text::utf16_to_text_lossy(note)});
}

// The store can answer only through a callback, so the calls that want a result at once are
// refused with 3 and change nothing. update_entry() and remove_entry() share this path, and the
// warning is logged once for all of them.
std::uint32_t ChromiumPasswordManager::add_entry(Ref<PasswordEntry>) {
    main_thread_.assert_on_owner_or_bind("ChromiumPasswordManager::add_entry");
    if (!std::exchange(warned_sync_, true))
        log::warn("[engine] the password store answers later: a change asked for an answer at once was refused");
    return 3;
}
std::uint32_t ChromiumPasswordManager::update_entry(Ref<PasswordEntry> entry) { return add_entry(std::move(entry)); }
std::uint32_t ChromiumPasswordManager::remove_entry(Ref<PasswordEntry> entry) { return add_entry(std::move(entry)); }

void ChromiumPasswordManager::change_entry(int operation, Ref<PasswordEntry> entry, std::function<void(std::uint32_t)> done) {
    main_thread_.assert_on_owner_or_bind("ChromiumPasswordManager::change_entry");
    if (!entry) return done(1);
    auto stored = stored_of(*entry);
    // The order matches the kinds of notify(), which gets the same number: 0 added, 1 changed, 2
    // removed. Numbers outside the range are clamped, so 7 removes.
    static constexpr std::string_view ops[] = {"add", "update", "remove"};
    const auto op = ops[std::clamp(operation, 0, 2)];
    // The script's text is an expression whose value is the object of operations, so a method call
    // can follow it directly.
    auto expression = std::string(kPasswordsApi) + "." + std::string(op) + "(" + json_of(stored).dump() + ")";
    Ref<ChromiumPasswordManager> self(this);
    evaluate(std::move(expression), [self, operation, stored = std::move(stored), done = std::move(done)](Result<Json> answer) {
        if (!answer || !answer->is_number_unsigned()) {
            log::warn("[engine] the password store did not answer a change: {}",
                      answer ? "not a result code" : answer.error().message());
            return done(3);
        }
        const auto code = answer->get<std::uint32_t>();
        // The script's add answers 100 when it found the address and user name already saved and
        // changed that entry. Observers then hear of a change, not an addition, and the caller
        // gets a plain 0. Other codes go through as they are, without a notice.
        if (code == 100) self->notify(1, stored);
        else if (code == 0) self->notify(std::clamp(operation, 0, 2), stored);
        done(code == 100 ? 0 : code);
    });
}

// Reads the store in one go. The script's list puts an empty string in place of an absent value,
// so each field read below is text; elements that are not objects are passed over.
void ChromiumPasswordManager::read_all(std::function<void(Result<std::vector<StoredPassword>>)> done) {
    evaluate(std::string(kPasswordsApi) + ".list()", [done = std::move(done)](Result<Json> answer) {
        if (!answer) return done(std::unexpected(answer.error()));
        if (!answer->is_array()) return done(fail("the password store did not answer a list"));
        std::vector<StoredPassword> out;
        for (const auto& e : *answer)
            if (e.is_object())
                out.push_back({e.value("url", ""), e.value("username", ""), e.value("password", ""), e.value("note", "")});
        done(std::move(out));
    });
}

// Returns 1 when the listing was asked for, not when it is done. The visitor gets each entry with
// its index and the total, and stops the walk by returning false; an empty store makes no call to
// it.
int ChromiumPasswordManager::visit_entries(Ref<PasswordVisitor> visitor) {
    main_thread_.assert_on_owner_or_bind("ChromiumPasswordManager::visit_entries");
    if (!visitor) return 0;
    read_all([visitor](Result<std::vector<StoredPassword>> all) mutable {
        if (!all) {
            log::warn("[engine] the saved passwords could not be listed: {}", all.error().message());
            return visitor->visit_failed();
        }
        const auto total = static_cast<std::int32_t>(all->size());
        for (std::int32_t i = 0; i < total; ++i)
            if (!visitor->visit(make_ref<PlainPasswordEntry>(std::move((*all)[static_cast<std::size_t>(i)])), i, total)) break;
    });
    return 1;
}

Ref<Registration> ChromiumPasswordManager::add_observer(Ref<PasswordObserver> observer) {
    main_thread_.assert_on_owner_or_bind("ChromiumPasswordManager::add_observer");
    if (!observer) return {};
    observers_.push_back(std::move(observer));
    return make_ref<PlainRegistration>();
}

// Returns 0 only without a callback. A 1 means that the outcome goes to the callback, failures
// included.
int ChromiumPasswordManager::import_csv(std::u16string text, Ref<PasswordImportCallback> callback) {
    main_thread_.assert_on_owner_or_bind("ChromiumPasswordManager::import_csv");
    if (!callback) return 0;
    auto parsed = parse_password_csv(text::utf16_to_text_lossy(text));
    auto import = std::make_shared<Import>();
    import->callback = std::move(callback);
    // With nothing to write, the callback completes before this call returns.
    if (!parsed.has_header) {
        // Nothing Chromium's importer reads: nothing imported, nothing failed.
        finish_import(std::move(import), {}, false);
        return 1;
    }
    Ref<ChromiumPasswordManager> self(this);
    read_all([self, import, rows = std::move(parsed.rows)](Result<std::vector<StoredPassword>> saved) mutable {
        if (!saved) {
            log::warn("[engine] a password import could not read the store: {}", saved.error().message());
            // Without the saved entries no row can be told new from conflicting, so none is
            // written and all are reported with 0.
            for (const auto& row : rows) import->failures.emplace_back(row, 0);
            return self->finish_import(std::move(import), {}, false);
        }
        for (auto& row : rows) {
            if (const auto reason = password_row_failure(row)) {
                import->failures.emplace_back(std::move(row), reason);
                continue;
            }
            const auto realm = password_signon_realm(row.url);
            // The same match as the script's find(): equal user name and equal site, whatever the
            // path. A row judged new here is therefore added by the script too, unless the store
            // changes in between.
            auto existing = std::ranges::find_if(*saved, [&](const StoredPassword& s) {
                return s.username == row.username && password_signon_realm(s.url) == realm;
            });
            auto earlier = std::ranges::find_if(import->rows, [&](const StoredPassword& s) {
                return s.username == row.username && password_signon_realm(s.url) == realm;
            });
            // Say the store has ann with password x on a site. A row ann/x counts as unchanged,
            // ann/y is a conflict, bob/z is new, and a second bob row fails with 9. The saved
            // entry is looked at before the earlier row, and just one branch moves the row.
            if (existing == saved->end() && earlier == import->rows.end()) import->rows.push_back(std::move(row));
            else if (existing != saved->end() && existing->password == row.password) ++import->unchanged;
            else if (existing != saved->end()) import->conflicts.push_back(std::move(row));
            else import->failures.emplace_back(std::move(row), 9); // twice in the file
        }
        // Without conflicts the new rows are written at once. With them, even the new rows wait
        // for the resolver, so that a cancel leaves the store as it was.
        if (import->conflicts.empty()) return self->finish_import(std::move(import), {}, false);
        std::vector<Ref<PasswordEntry>> clashing;
        for (const auto& c : import->conflicts) clashing.push_back(make_ref<PlainPasswordEntry>(c));
        // The program may answer the resolver inside this very call, and that can empty
        // import->callback; the local reference keeps the object alive until the call returns.
        auto callback = import->callback;
        callback->on_import_conflicts(std::move(clashing), make_ref<ChromiumImportResolver>(self, import));
    });
    return 1;
}

// Ends an import: reports a cancel, or writes the new rows and the chosen replacements and reports
// the result. Called a second time for the same import, it returns without effect.
void ChromiumPasswordManager::finish_import(std::shared_ptr<Import> import, std::vector<StoredPassword> replace,
                                            bool cancelled) {
    main_thread_.assert_on_owner_or_bind("ChromiumPasswordManager::finish_import");
    if (!import || !import->callback) return;
    if (cancelled) {
        std::vector<Ref<PasswordImportFailure>> failures;
        // Nothing has been written at this point, so new and conflicting rows alike are reported
        // with 10 and the count is 0.
        for (const auto& row : import->rows) failures.push_back(make_ref<PlainImportFailure>(row, 10));
        for (const auto& row : import->conflicts) failures.push_back(make_ref<PlainImportFailure>(row, 10));
        return std::exchange(import->callback, {})->on_import_complete(0, std::move(failures));
    }
    // A conflict not chosen keeps its saved password and is reported with 9. The chosen rows are
    // copies of the conflicts, so address and user name are compared as plain text.
    for (const auto& row : import->conflicts)
        if (std::ranges::find_if(replace, [&](const StoredPassword& r) { return r.url == row.url && r.username == row.username; }) ==
            replace.end())
            import->failures.emplace_back(row, 9);
    // Taking the callback out before calling it lets the import complete once at most. The
    // captured reference keeps the manager alive until the page has answered.
    const auto complete = [self = Ref<ChromiumPasswordManager>(this), import](std::int32_t imported) {
        std::vector<Ref<PasswordImportFailure>> failures;
        for (const auto& [row, reason] : import->failures) failures.push_back(make_ref<PlainImportFailure>(row, reason));
        if (auto callback = std::exchange(import->callback, {})) callback->on_import_complete(imported, std::move(failures));
    };
    // Rows already saved count as imported: a file of three unchanged rows completes with 3 and
    // never asks the page for a write.
    if (import->rows.empty() && replace.empty()) return complete(import->unchanged);
    Json added = Json::array(), replaced = Json::array();
    for (const auto& row : import->rows) added.push_back(json_of(row));
    for (const auto& row : replace) replaced.push_back(json_of(row));
    // One evaluation writes everything, row after row, and answers two lists of codes in the order
    // of the rows. Two new rows and one replacement may give [[0,100],[0]].
    auto expression = "(async () => { const api = " + std::string(kPasswordsApi) + "; return [await api.each(api.add, " +
                      added.dump() + "), await api.each(api.update, " + replaced.dump() + ")]; })()";
    Ref<ChromiumPasswordManager> self(this);
    // `replace` is moved into the callback here, so the JSON made from it has to be built before.
    evaluate(std::move(expression), [self, import, replace = std::move(replace), complete](Result<Json> answer) {
        std::int32_t imported = import->unchanged;
        // The codes are matched to rows by place, so both lists must have exactly the expected
        // length. Any other answer counts as 1 for each row, which reports them all as failed.
        const bool answered = answer && answer->is_array() && answer->size() == 2 && (*answer)[0].is_array() &&
                              (*answer)[1].is_array() && (*answer)[0].size() == import->rows.size() &&
                              (*answer)[1].size() == replace.size();
        if (!answered)
            log::warn("[engine] a password import's rows were not written: {}",
                      answer ? "not a list of result codes" : answer.error().message());
        for (std::size_t i = 0; i < import->rows.size(); ++i) {
            const auto code = answered ? code_at((*answer)[0], i) : 1u;
            // 100 means the entry came into the store after it was read; the script changed it, so
            // the row counts as imported.
            if (code == 0 || code == 100) {
                ++imported;
                self->notify(0, import->rows[i]);
            } else {
                import->failures.emplace_back(import->rows[i], code == 2 ? 3 : 0);
            }
        }
        for (std::size_t i = 0; i < replace.size(); ++i) {
            const auto code = answered ? code_at((*answer)[1], i) : 1u;
            // update never answers 100, so 0 is its only success.
            if (code == 0) {
                ++imported;
                self->notify(1, replace[i]);
            } else {
                import->failures.emplace_back(replace[i], 0);
            }
        }
        // Runs last, when the failures are complete and the observers have heard of each written
        // row.
        complete(imported);
    });
}

} // namespace merivane::platform::engine::chromium
