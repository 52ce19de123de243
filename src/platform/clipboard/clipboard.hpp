#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/result.hpp"

namespace merivane::platform::clipboard {

// A format of the system clipboard: the Unicode text format, or a private format registered by
// its name.
struct ClipboardFormat {
    std::optional<std::string> custom_name; // none: the text format
    static ClipboardFormat text() { return {}; }
    static ClipboardFormat custom(std::string name) { return {std::move(name)}; }
    bool operator==(const ClipboardFormat&) const = default;
};

struct TextEntry {
    std::string text; // UTF-8
    bool operator==(const TextEntry&) const = default;
};
struct CustomEntry {
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool operator==(const CustomEntry&) const = default;
};
// One format's content as read from or written to the clipboard.
using ClipboardEntry = std::variant<TextEntry, CustomEntry>;

// An open connection to the system clipboard. Each call is one platform operation; the
// clipboard may change between two calls (another program may write to it at any time). Not
// thread-safe: the caller serialises every use of one context. Blocking: call it from the
// blocking pool. Failures carry the platform's description.
class ClipboardContext {
public:
    virtual ~ClipboardContext() = default;
    // Every requested format present on the clipboard, in the order asked; absent formats are
    // left out.
    virtual Result<std::vector<ClipboardEntry>> read_formats(const std::vector<ClipboardFormat>& formats) = 0;
    // One format alone; none when the clipboard does not hold it.
    virtual Result<std::optional<ClipboardEntry>> read_format(const ClipboardFormat& format) = 0;
    // Replaces the whole clipboard with this text.
    virtual Result<> set_text(const std::string& text) = 0;
    // Empties the clipboard once, then puts every entry on it: one clipboard content.
    virtual Result<> set_entries(const std::vector<ClipboardEntry>& entries) = 0;
};

// The session's clipboard: one per application, made by the install of the area that uses it,
// shared by every context opened on it and by the calls that play other programs (as the real
// one is one per session). Tests make their own. Thread-safe.
class SystemClipboard {
public:
    SystemClipboard();
    ~SystemClipboard();
    SystemClipboard(const SystemClipboard&) = delete;
    SystemClipboard& operator=(const SystemClipboard&) = delete;

    // Opens the clipboard for this process; the context may outlive this object.
    Result<std::unique_ptr<ClipboardContext>> open();

    // Stand-in: other programs and the platform's failures.
    // What the clipboard holds now, by format, in the order it was put there.
    std::vector<ClipboardEntry> contents();
    // Another program replaces the whole clipboard.
    void other_program_sets(std::vector<ClipboardEntry> entries);
    // Empties the clipboard and clears every injected failure and hook.
    void reset();
    // The next `count` openings fail with `description`.
    void fail_openings(int count, std::string description);
    // While set, reading several formats in one pass fails (single-format reads still work).
    void fail_batch_reads(bool failing);
    // The next `count` writes fail with `description`; the clipboard stays as it was.
    void fail_writes(int count, std::string description);
    // Runs once, right after the next successful write of this process (another program that
    // reacts to the write).
    void after_next_write(std::function<void()> hook);
    // Openings so far (successful or not).
    int openings();

    struct Store;

private:
    std::shared_ptr<Store> store_;
};

} // namespace merivane::platform::clipboard
