/*
 * Carries out page commands on downloads, answers whether downloads are still active, and turns
 * engine updates into page events. Commands copy a record under its lock and run the engine call
 * as a main-thread task; engine updates come in through emit_download_status, which computes the
 * state, stores it, sends the event and ends the download with finish_download. A download belongs
 * either to a tab, through the id-to-tab map, or to a hidden browser's queues keyed by context and
 * profile. References and callables taken out of the shared state are released or called after its
 * lock is left.
 */
#include "plugins/browser/downloads/registry.hpp"

#include "support/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "plugins/browser/profile_folders.hpp"
#include "support/json/messages.hpp"
#include "support/random.hpp"
#include "types/browser/browser_events.hpp"

namespace merivane::browser::downloads {

using types::events::DownloadState;
namespace engine = platform::engine;

namespace {

// The state's numeric value is the index, so the texts must stay in the enum's order and a new
// state needs its text at the same position.
std::string_view download_state_name(DownloadState state) {
    static constexpr std::string_view names[] = {"Pending", "InProgress", "Cancel", "Pause", "Finished", "Error"};
    return names[static_cast<int>(state)];
}

// The refusal of an id that cannot name its folder, in the texts of the folders' own resolvers.
Result<> context_folder_id_check(std::string_view id) {
    // Explicit ASCII ranges keep the answer independent of the locale. "ctx_01-a" passes, while
    // "../x" fails at its first dot and "a/b" at the slash, so an accepted id is a single path
    // component.
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    };
    // all_of is true for an empty range, so the empty id needs its own test.
    if (id.empty() || !std::ranges::all_of(id, plain))
        return fail(fmt::format("invalid context id: {}", wire::msg::quoted_debug(id)));
    return {};
}

} // namespace

// The record operation on the main thread: the engine call, then the copy's state (and callback,
// when the entry has none) written back to the registry.
void DownloadRegistry::run_record_op(RecordOp op, DownloadMeta copy) {
    static constexpr std::string_view names[] = {"stop", "pause", "resume"};
    if (copy.callback) {
        switch (op) {
        // Stop leaves the copy's state alone: Cancel is recorded by emit_download_status once the
        // engine's item reports it. Pause and Resume set theirs here, because download_state needs
        // the recorded Pause to tell a paused item from a slow one.
        case RecordOp::Stop: copy.callback->cancel(); break;
        case RecordOp::Pause:
            copy.state = DownloadState::Pause;
            copy.callback->pause();
            break;
        case RecordOp::Resume:
            copy.state = DownloadState::InProgress;
            copy.callback->resume();
            break;
        }
    } else {
        log::error("DownloadMeta::{}: no callback for download '{}'", names[static_cast<int>(op)], copy.id);
    }
    download_metas().with([&](auto& metas) {
        auto it = metas.find(copy.id);
        // The download may have ended between the command and this task; its record is then not
        // created again.
        if (it == metas.end()) return;
        it->second.state = copy.state;
        if (!it->second.callback) it->second.callback = copy.callback;
    });
}

// Shared path of stop, pause and resume. Only the lookup happens under the records' lock; the
// engine call waits for the main thread, so a return from here does not mean that the command has
// taken effect.
void DownloadRegistry::record_command(RecordOp op, std::string_view command, std::string_view id) {
    auto copy = download_metas().with([&](const auto& metas) -> std::optional<DownloadMeta> {
        auto it = metas.find(id);
        if (it == metas.end()) return std::nullopt;
        return it->second;
    });
    if (!copy) {
        log::error("{}: no download meta for id '{}'", command, id);
        return;
    }
    // The copy holds a callback reference: it is released on the main thread with the task.
    if (!host_->run_on_main([this, op, copy = std::move(*copy)]() mutable { run_record_op(op, std::move(copy)); }))
        log::error("{}: the browser engine is not running", command);
}

HiddenDownloadBrowsers DownloadRegistry::current_hidden_browsers() const {
    std::lock_guard lock(browsers_mutex_);
    return browsers_;
}

void DownloadRegistry::set_hidden_download_browsers(HiddenDownloadBrowsers browsers) {
    // Declared before the lock so that it is destroyed after it: the old callables, and whatever
    // they own, are released with browsers_mutex_ already free.
    HiddenDownloadBrowsers replaced;
    std::lock_guard lock(browsers_mutex_);
    replaced = std::exchange(browsers_, std::move(browsers));
}

// Counts the entries by pair, without looking at whether an entry's browser is set.
std::size_t DownloadRegistry::hidden_download_browser_count() {
    return with_hidden_downloads([](const auto& entries) { return entries.size(); });
}

void DownloadRegistry::new_download(std::string url, std::string context_id, std::string profile_id) {
    auto host = download_host();
    if (host->shutting_down()) return;
    // Neither id reaches a path unless it names a folder; each refused one is logged.
    auto context = context_folder_id_check(context_id);
    // Only the resolver's refusal matters here; the folder it yields is not used. Both ids are
    // checked before returning, so two bad ids give two log lines.
    auto profile = profile_folder({}, profile_id);
    if (!context) log::error("new_download: {}", context.error().render());
    if (!profile) log::error("new_download: {}", profile.error().render());
    if (!context || !profile) return;
    // A copy of the callables, so start_download runs without browsers_mutex_ held and may itself
    // reach the registry.
    auto browsers = current_hidden_browsers();
    if (!browsers.start_download) {
        log::info("background::start_download is not available in this build");
        return;
    }
    browsers.start_download(std::move(url), {std::move(context_id), std::move(profile_id)});
}

void DownloadRegistry::stop_download(std::string_view id) { record_command(RecordOp::Stop, "stop_download", id); }
void DownloadRegistry::pause_download(std::string_view id) { record_command(RecordOp::Pause, "pause_download", id); }
void DownloadRegistry::resume_download(std::string_view id) { record_command(RecordOp::Resume, "resume_download", id); }

std::size_t DownloadRegistry::cancel_all_downloads() {
    // The ids are copied out first because stop_download enters the same records again through
    // record_command, which must not happen while they are locked.
    auto ids = download_metas().with([](const auto& metas) {
        std::vector<std::string> out;
        out.reserve(metas.size());
        for (const auto& [id, meta] : metas) out.push_back(id);
        return out;
    });
    for (const auto& id : ids) stop_download(id);
    with_hidden_downloads([](auto& entries) {
        // The running lists stay: their ids leave one by one as each download ends. Only URLs that
        // have no registered download yet are dropped.
        for (auto& [key, queues] : entries) {
            queues.queued_urls.clear();
            queues.started_urls.clear();
        }
    });
    // Counts the ids found, including one whose stop was refused or found its record gone.
    return ids.size();
}

bool DownloadRegistry::has_active_downloads() {
    // Waits for a registration that holds the gate, then lets the gate go only once the records
    // are held, so no registration slips in between. The order is gate, then records: code holding
    // the records must not wait for the gate.
    std::unique_lock gate(download_gate());
    return download_metas().with([&](const auto& metas) {
        gate.unlock();
        return !metas.empty();
    });
}

// Looks at the records first and the hidden queues second, one lock after the other. A URL that is
// merely queued or started already counts, so a context is reported busy before its download has a
// record.
bool DownloadRegistry::active_downloads_for_context(std::string_view context_id) {
    const bool registered = download_metas().with([&](const auto& metas) {
        for (const auto& [id, meta] : metas)
            if (meta.context_id == context_id) return true;
        return false;
    });
    if (registered) return true;
    return with_hidden_downloads([&](const auto& entries) {
        for (const auto& [key, q] : entries)
            if (key.first == context_id && (!q.queued_urls.empty() || !q.started_urls.empty() || !q.running.empty()))
                return true;
        return false;
    });
}

// Same two steps as for a context, matched on the second half of the key: for the pair ("c1",
// "p1") this compares "p1".
bool DownloadRegistry::active_downloads_for_profile(std::string_view profile_id) {
    const bool registered = download_metas().with([&](const auto& metas) {
        for (const auto& [id, meta] : metas)
            if (meta.profile_id == profile_id) return true;
        return false;
    });
    if (registered) return true;
    return with_hidden_downloads([&](const auto& entries) {
        for (const auto& [key, q] : entries)
            if (key.second == profile_id && (!q.queued_urls.empty() || !q.started_urls.empty() || !q.running.empty()))
                return true;
        return false;
    });
}

void DownloadRegistry::register_download(DownloadMeta meta, std::optional<std::string> tab_id) {
    main_thread_.assert_on_owner_or_bind("DownloadRegistry::register_download");
    // The tab link goes in before the record, so whoever finds the record can already find its
    // tab. It also has to come first because the next line moves meta away. An id that is already
    // present is replaced in both maps.
    if (tab_id) download_tabs().with([&](auto& tabs) { tabs.insert_or_assign(meta.id, *tab_id); });
    download_metas().with([&](auto& metas) { metas.insert_or_assign(meta.id, std::move(meta)); });
}

// Ends a download in either of its two homes. It also works when the record is already gone, as
// after emit_download_status, because the remaining steps need only the ids in meta; meta must
// therefore not refer to the record erased here.
void DownloadRegistry::finish_download(const DownloadMeta& meta) {
    main_thread_.assert_on_owner_or_bind("DownloadRegistry::finish_download");
    // The record is moved out and reset after the lock is left, so dropping its callback reference
    // cannot run engine code under the records' lock.
    std::optional<DownloadMeta> removed;
    download_metas().with([&](auto& metas) {
        if (auto it = metas.find(meta.id); it != metas.end()) {
            removed = std::move(it->second);
            metas.erase(it);
        }
    });
    removed.reset();
    auto tab = download_tabs().with([&](auto& tabs) -> std::optional<std::string> {
        auto it = tabs.find(meta.id);
        if (it == tabs.end()) return std::nullopt;
        auto id = std::move(it->second);
        tabs.erase(it);
        return id;
    });
    auto host = download_host();
    // A tab's download is in no hidden queue, so the hidden browser is not asked to close.
    if (tab) {
        host->remove_tab_download(*tab, meta.id);
        return;
    }
    const HiddenKey key{meta.context_id, meta.profile_id};
    with_hidden_downloads([&](auto& entries) {
        if (auto it = entries.find(key); it != entries.end()) std::erase(it->second.running, meta.id);
    });
    // Called after the queues' lock is released: that mutex is not recursive, and a callee that
    // reads the queues would block on itself. The id must already be out of the running list, or
    // the pair would not count as idle.
    if (auto browsers = current_hidden_browsers(); browsers.close_if_idle) browsers.close_if_idle(key);
}

void DownloadRegistry::close_all_download_browsers() {
    if (auto browsers = current_hidden_browsers(); browsers.close_all) browsers.close_all();
}

// Derives the state from the item's flags and the recorded state. The first match wins, so a
// complete item is Finished whatever its other flags say. Pending is sticky: only a cancel leaves
// it here, and a caller that wants the real state passes no previous one.
DownloadState download_state(const engine::DownloadItem& item, std::optional<DownloadState> previous) {
    if (previous == DownloadState::Pending) return item.is_canceled() ? DownloadState::Cancel : DownloadState::Pending;
    if (item.is_complete()) return DownloadState::Finished;
    if (item.is_interrupted()) return DownloadState::Error;
    if (item.is_canceled()) return DownloadState::Cancel;
    // An item in progress stays Pause only while its speed is 0: with a recorded Pause, speed 0
    // gives Pause and speed 2048 gives InProgress. Without a recorded Pause, speed 0 is just a
    // stalled InProgress.
    if (item.is_in_progress())
        return previous == DownloadState::Pause && item.current_speed() == 0 ? DownloadState::Pause
                                                                              : DownloadState::InProgress;
    log::warn("download_state: unable to determine state for download item {}", item.id());
    return DownloadState::InProgress;
}

bool DownloadRegistry::is_chrome_web_store_extension_download(std::string_view url) const {
    if (url.empty()) {
        log::warn("is_chrome_web_store_extension_download: empty download URL, cannot classify — treating as a "
                  "regular (visible) download");
        return false;
    }
    // A plain, case-sensitive prefix test: scheme, host and path start must all match, and
    // whatever follows the prefix is accepted.
    const std::string prefix = "https://" + std::string(kExtensionStoreHost) + "/crx/blobs";
    return url.starts_with(prefix);
}

// Finds the tab through the id-to-tab map, so it must run before finish_download removes the link.
// Downloads without a tab end here quietly.
void DownloadRegistry::report_download_only_tab(std::string_view download_id) {
    main_thread_.assert_on_owner_or_bind("DownloadRegistry::report_download_only_tab");
    auto tab = download_tabs().with([&](const auto& tabs) -> std::optional<std::string> {
        auto it = tabs.find(download_id);
        if (it == tabs.end()) return std::nullopt;
        return it->second;
    });
    if (!tab) return;
    auto host = download_host();
    // The host decides whether the tab counts; on false neither the log line nor the event
    // follows.
    if (!host->mark_tab_download_only(*tab)) return;
    log::info("report_download_only_tab: tab '{}' was opened for a download only", *tab);
    host->emit_download_only_tab(*tab);
}

// Handles one engine update from lookup to end. The order matters: the state is stored or the
// record removed, then the event goes out, then the tab is reported, and finish_download comes
// last because it drops the tab link.
void DownloadRegistry::emit_download_status(std::string_view profile_id, engine::Ref<engine::DownloadItem> item,
                          engine::Ref<engine::DownloadItemCallback> callback) {
    main_thread_.assert_on_owner_or_bind("DownloadRegistry::emit_download_status");
    auto host = download_host();
    auto meta = find_download_meta(profile_id, item->id());
    if (!meta) {
        // During shutdown an item without a record is cancelled; otherwise the update is skipped
        // and a later one is handled once the record exists.
        if (host->shutting_down()) {
            if (callback) callback->cancel();
        } else {
            log::debug("handle_download_updated: no meta for internal_id {} of profile '{}' (early update)",
                       item->id(), profile_id);
        }
        return;
    }
    // Keeps the first callback received, which stop, pause and resume need to reach the engine.
    // Later updates do not replace it.
    download_metas().with([&](auto& metas) {
        if (auto it = metas.find(meta->id); it != metas.end() && !it->second.callback) it->second.callback = callback;
    });
    // Without a target path a Pending download has nothing to show yet, so it waits for the next
    // update. A cancel at this point ends it without a status event, but its tab is still reported
    // first.
    if (item->full_path().empty()) {
        auto again = find_download_meta(profile_id, item->id());
        if (!again) return;
        if (again->state == DownloadState::Pending) {
            if (download_state(*item, DownloadState::Pending) == DownloadState::Cancel) {
                report_download_only_tab(again->id);
                finish_download(*again);
            }
            return;
        }
    }
    const auto previous = meta->state;
    auto state = download_state(*item, previous);
    // The path is known now, so the sticky Pending is dropped and the flags decide: a recorded
    // Pending with an item in progress becomes InProgress. The variable previous keeps Pending for
    // the tab report further down.
    if (state == DownloadState::Pending) state = download_state(*item, std::nullopt);
    const bool ends = state == DownloadState::Cancel || state == DownloadState::Finished || state == DownloadState::Error;
    // An ending download leaves the registry before its last event: a page that asks on seeing
    // the event finds it gone. The rest of its end follows the event.
    std::optional<DownloadMeta> ended;
    download_metas().with([&](auto& metas) {
        auto it = metas.find(meta->id);
        if (it == metas.end()) return;
        it->second.state = state;
        if (!ends) return;
        ended = std::move(it->second);
        metas.erase(it);
    });
    // Releases the record's callback reference outside the lock and before the event is sent.
    ended.reset();
    // The running list is cleared of the id before the event too, since the context and profile
    // questions also read it.
    if (ends)
        with_hidden_downloads([&](auto& entries) {
            if (auto it = entries.find(HiddenKey{meta->context_id, meta->profile_id}); it != entries.end())
                std::erase(it->second.running, meta->id);
        });

    const auto url = item->url();
    bool send = true;
    if (is_chrome_web_store_extension_download(url)) {
        log::debug("emit_download_status: Chrome Web Store extension detected, skipping frontend event (url: {})",
                   url);
        send = false;
    }
    if (send) {
        const auto full_path = item->full_path();
        auto file_name = meta->file_name;
        // The saved file may be named differently from the recorded name: a path ending in "report
        // (1).pdf" replaces "report.pdf". A path without a last component keeps the recorded name.
        if (state == DownloadState::Finished) {
            if (auto last = std::filesystem::path(full_path).filename().string(); !last.empty()) file_name = last;
        }
        // Converts microseconds since 1601 to Unix milliseconds: 11644473601500000 minus the
        // offset is 1500000, and divided by 1000 gives 1500. An end time of 0 means none is known
        // and leaves the field unset, as does Cancel.
        std::optional<std::int64_t> completed_at;
        if ((state == DownloadState::Finished || state == DownloadState::Error) && item->end_time_us_since_1601() != 0)
            completed_at = (item->end_time_us_since_1601() - 11'644'473'600'000'000LL) / 1000;
        host->emit_status({.id = meta->id,
                           .url = url,
                           .context = meta->context_id,
                           .file_name = std::move(file_name),
                           .full_path = full_path,
                           .percent = item->percent_complete(),
                           .received_bytes = item->received_bytes(),
                           .total_bytes = item->total_bytes(),
                           .download_speed = item->current_speed(),
                           .completed_at = completed_at,
                           .state = state});
    }

    // Runs once the download has left Pending for real progress, or finished at once between two
    // updates. On any later update the recorded state is no longer Pending, so the tab is not
    // reported again from here.
    if (previous == DownloadState::Pending && (state == DownloadState::InProgress || state == DownloadState::Finished))
        report_download_only_tab(meta->id);
    if (ends) {
        log::info("handle_download_updated: finishing download '{}' (state {})", meta->id,
                  download_state_name(state));
        // The record is already gone; what remains is to unlink the tab, or to let an idle hidden
        // browser close.
        finish_download(*meta);
    }
}

} // namespace merivane::browser::downloads
