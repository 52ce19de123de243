/*
 * Keeps the clipboard as a list of entries in a Store that the SystemClipboard and its contexts
 * share. A context reads and replaces that list under the store's mutex, while the
 * SystemClipboard's own calls play other programs or set up failures that later openings, reads
 * and writes meet. Because each context holds the store by shared pointer, it goes on working
 * after the SystemClipboard is gone.
 */
#include "platform/clipboard/clipboard.hpp"

#include <mutex>
#include <utility>

namespace merivane::platform::clipboard {

// The session's clipboard, shared by every context opened on it and by the test hooks that play
// other programs.
struct SystemClipboard::Store {
    // Guards every other member; never held while after_write runs.
    std::mutex mutex;
    std::vector<ClipboardEntry> entries;
    int failing_openings = 0;
    std::string opening_failure;
    bool batch_reads_fail = false;
    int failing_writes = 0;
    std::string write_failure;
    std::function<void()> after_write;
    int openings = 0;
};

namespace {

bool stand_in_entry_has_format(const ClipboardEntry& entry, const ClipboardFormat& format) {
    // An empty optional equals no string, so a custom entry never matches the text format, and a
    // text entry matches only a format without a name.
    if (const auto* custom = std::get_if<CustomEntry>(&entry)) return format.custom_name == custom->name;
    return !format.custom_name;
}

// Returns a copy of the first match, so later entries of the same format are not seen.
std::optional<ClipboardEntry> stand_in_find_entry(const std::vector<ClipboardEntry>& entries, const ClipboardFormat& format) {
    for (const auto& entry : entries)
        if (stand_in_entry_has_format(entry, format)) return entry;
    return std::nullopt;
}

class StandInClipboardContext final : public ClipboardContext {
public:
    explicit StandInClipboardContext(std::shared_ptr<SystemClipboard::Store> store) : store_(std::move(store)) {}

    Result<std::vector<ClipboardEntry>> read_formats(const std::vector<ClipboardFormat>& formats) override {
        auto& store = *store_;
        std::lock_guard lock(store.mutex);
        // Asking for a single format here still works in this mode, as does read_format, so a
        // caller can fall back to one read per format.
        if (store.batch_reads_fail && formats.size() > 1) return fail("the clipboard data is unavailable (0x800401D3)");
        std::vector<ClipboardEntry> out;
        // The request sets the order: with text stored before "a", asking for "a" then text
        // returns "a" first. One lock spans the loop, so the results all come from the same
        // content.
        for (const auto& format : formats)
            if (auto entry = stand_in_find_entry(store.entries, format)) out.push_back(std::move(*entry));
        return out;
    }

    Result<std::optional<ClipboardEntry>> read_format(const ClipboardFormat& format) override {
        auto& store = *store_;
        std::lock_guard lock(store.mutex);
        return stand_in_find_entry(store.entries, format);
    }

    Result<> set_text(const std::string& text) override { return replace({TextEntry{text}}); }

    Result<> set_entries(const std::vector<ClipboardEntry>& entries) override { return replace(entries); }

private:
    // Both write calls end here. A refused write uses up one failure and leaves the entries and
    // the pending hook in place. An empty list is a successful write that empties the clipboard.
    Result<> replace(std::vector<ClipboardEntry> entries) {
        auto& store = *store_;
        std::function<void()> hook;
        {
            std::lock_guard lock(store.mutex);
            if (store.failing_writes > 0) {
                --store.failing_writes;
                return fail(store.write_failure);
            }
            store.entries = std::move(entries);
            // Taken out before it runs, so it fires once and may itself set a hook for the
            // following write.
            hook = std::exchange(store.after_write, nullptr);
        }
        // Called after the lock is released, since the hook usually calls other_program_sets,
        // which takes the same mutex.
        if (hook) hook();
        return {};
    }

    std::shared_ptr<SystemClipboard::Store> store_;
};

} // namespace

SystemClipboard::SystemClipboard() : store_(std::make_shared<Store>()) {}
SystemClipboard::~SystemClipboard() = default;

Result<std::unique_ptr<ClipboardContext>> SystemClipboard::open() {
    auto& store = *store_;
    std::lock_guard lock(store.mutex);
    // Counted before the failure check: after fail_openings(2), three calls give two failures and
    // one context, and openings() returns 3.
    ++store.openings;
    if (store.failing_openings > 0) {
        --store.failing_openings;
        return fail(store.opening_failure);
    }
    return std::unique_ptr<ClipboardContext>(std::make_unique<StandInClipboardContext>(store_));
}

std::vector<ClipboardEntry> SystemClipboard::contents() {
    auto& store = *store_;
    std::lock_guard lock(store.mutex);
    return store.entries;
}

// Uses up no write failure and does not fire the after-write hook, which is what lets a hook call
// it without setting itself off.
void SystemClipboard::other_program_sets(std::vector<ClipboardEntry> entries) {
    auto& store = *store_;
    std::lock_guard lock(store.mutex);
    store.entries = std::move(entries);
}

// Open contexts stay attached and see the emptied store. The failure texts may stay, as they are
// read only while their count is above zero and are set together with it.
void SystemClipboard::reset() {
    auto& store = *store_;
    std::lock_guard lock(store.mutex);
    store.entries.clear();
    store.failing_openings = 0;
    store.batch_reads_fail = false;
    store.failing_writes = 0;
    store.after_write = nullptr;
    store.openings = 0;
}

// Replaces the remaining count instead of adding to it; fail_writes does the same.
void SystemClipboard::fail_openings(int count, std::string description) {
    auto& store = *store_;
    std::lock_guard lock(store.mutex);
    store.failing_openings = count;
    store.opening_failure = std::move(description);
}

void SystemClipboard::fail_batch_reads(bool failing) {
    auto& store = *store_;
    std::lock_guard lock(store.mutex);
    store.batch_reads_fail = failing;
}

void SystemClipboard::fail_writes(int count, std::string description) {
    auto& store = *store_;
    std::lock_guard lock(store.mutex);
    store.failing_writes = count;
    store.write_failure = std::move(description);
}

// Replaces a hook still waiting; an empty function cancels it.
void SystemClipboard::after_next_write(std::function<void()> hook) {
    auto& store = *store_;
    std::lock_guard lock(store.mutex);
    store.after_write = std::move(hook);
}

int SystemClipboard::openings() {
    auto& store = *store_;
    std::lock_guard lock(store.mutex);
    return store.openings;
}

} // namespace merivane::platform::clipboard
