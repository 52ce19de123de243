#pragma once

#include <atomic>

namespace merivane::platform::shell {

// The shell's change notifications. This machine has no shell: the stand-in counts the calls.
// One per application, made by the assembly and found as its state; tests make their own.
// Thread-safe.
class ShellChangeNotify {
public:
    // Tells the shell that file associations changed (SHChangeNotify with SHCNE_ASSOCCHANGED and
    // SHCNF_DWORD | SHCNF_FLUSH, no items).
    void notify_associations_changed();

    // Stand-in: how many association changes were announced through this object.
    int associations_changed_count() const;

private:
    std::atomic<int> associations_changed_{0};
};

} // namespace merivane::platform::shell
