/*
 * Wraps the system's file operations so that a test can make chosen copies, renames or removals
 * fail, or run code just before a copy. Copies and renames are numbered as they begin, and that
 * number decides between an error and the real operation. Set the plain fields before work starts
 * on other threads, as only the two counters are atomic.
 */
#pragma once

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>

#include "plugins/files/copy_job/file_ops.hpp"

namespace merivane::files::testing {

// The system's operations, except that chosen calls fail: the Nth copy or rename, or every
// removal. `on_copy` runs before each copy (for cancelling or holding a job mid-walk).
class FailingOps final : public FileOps {
public:
    int fail_copy_at = 0;       // 1-based; 0 never
    int copy_error = ENOSPC;
    int fail_rename_at = 0;     // 1-based; 0 never
    int fail_rename_from = 0;   // every rename from this call on fails (0: never)
    int rename_error = EIO;
    bool fail_removals = false;
    std::function<void(int call)> on_copy;
    std::atomic<int> copies{0};
    std::atomic<int> renames{0};

    Result<EntryInfo> inspect(const std::string& p) override { return real().inspect(p); }
    Result<EntryInfo> inspect_target(const std::string& p) override { return real().inspect_target(p); }
    Result<std::string> canonicalize(const std::string& p) override { return real().canonicalize(p); }
    Result<> create_directory(const std::string& p) override { return real().create_directory(p); }
    Result<std::vector<std::string>> list_directory(const std::string& p) override {
        return real().list_directory(p);
    }
    Result<std::uint64_t> copy_file(const std::string& from, const std::string& to) override {
        // Counted before the hook runs, so copies includes calls that are held, throw or fail.
        int call = ++copies;
        if (on_copy) on_copy(call);
        if (call == fail_copy_at) return fail(os_error(copy_error));
        return real().copy_file(from, to);
    }
    Result<> rename_no_replace(const std::string& from, const std::string& to) override {
        int call = ++renames;
        // fail_rename_from is tested for zero first because every call number is at least 0. With
        // 2, call 1 passes and calls 2, 3 and so on fail.
        if (call == fail_rename_at || (fail_rename_from && call >= fail_rename_from))
            return fail(os_error(rename_error));
        return real().rename_no_replace(from, to);
    }
    Result<> remove_tree(const std::string& p) override {
        // Fails without looking at the path, even when nothing exists there.
        if (fail_removals) return fail(os_error(EACCES));
        return real().remove_tree(p);
    }
    Result<> remove_entry(const std::string& p) override {
        if (fail_removals) return fail(os_error(EACCES));
        return real().remove_entry(p);
    }
    Result<> sync_tree(const std::string& p) override { return real().sync_tree(p); }

private:
    FileOps& real() { return *real_; }
    std::unique_ptr<FileOps> real_ = make_system_file_ops();
};

} // namespace merivane::files::testing
