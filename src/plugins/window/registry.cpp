#include "plugins/window/registry.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <shared_mutex>
#include <tuple>

namespace merivane::window {

namespace {

struct AttachedEntry {
    std::string parent;
    std::int32_t layer = 0;
    std::uint64_t sequence = 0;
};

struct NativeChildEntry {
    std::string parent;
    Hwnd window = 0;
};

struct Registries {
    std::shared_mutex attached_lock;
    std::map<std::string, AttachedEntry, std::less<>> attached;
    std::atomic<std::uint64_t> activation{1};
    std::shared_mutex native_lock;
    std::map<std::string, NativeChildEntry, std::less<>> native;
};

Registries& registries() {
    static Registries r;
    return r;
}

// Readers take the current snapshot; writers swap in a whole new set.
std::atomic<std::shared_ptr<const std::set<std::uint32_t>>>& managed_set() {
    static std::atomic<std::shared_ptr<const std::set<std::uint32_t>>> set{std::make_shared<const std::set<std::uint32_t>>()};
    return set;
}

} // namespace

AttachOutcome attached_window_register(const std::string& label, const std::string& parent, std::int32_t layer) {
    auto& r = registries();
    std::unique_lock lock(r.attached_lock);
    std::string current = parent;
    for (int i = 0; i < kAttachChainCheckLimit; ++i) {
        if (current == label) return AttachCycle{};
        auto it = r.attached.find(current);
        if (it == r.attached.end()) break;
        current = it->second.parent;
    }
    std::uint64_t sequence = 0;
    std::optional<std::string> previous;
    if (auto it = r.attached.find(label); it != r.attached.end()) {
        sequence = it->second.sequence;
        if (it->second.parent != parent) previous = it->second.parent;
    }
    r.attached[label] = AttachedEntry{parent, layer, sequence};
    return AttachRegistered{std::move(previous)};
}

void attached_window_unregister(const std::string& label) {
    auto& r = registries();
    std::unique_lock lock(r.attached_lock);
    if (auto it = r.attached.find(label); it != r.attached.end()) r.attached.erase(it);
}

std::optional<std::string> attached_window_mark_active(const std::string& label) {
    auto& r = registries();
    const auto value = r.activation.fetch_add(1);
    std::unique_lock lock(r.attached_lock);
    auto it = r.attached.find(label);
    if (it == r.attached.end()) return std::nullopt;
    it->second.sequence = value;
    return it->second.parent;
}

std::vector<std::string> attached_window_children(std::string_view parent) {
    auto& r = registries();
    std::vector<std::tuple<std::int32_t, std::uint64_t, std::string>> found;
    {
        std::shared_lock lock(r.attached_lock);
        for (const auto& [label, entry] : r.attached)
            if (entry.parent == parent) found.emplace_back(entry.layer, entry.sequence, label);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    out.reserve(found.size());
    for (auto& f : found) out.push_back(std::move(std::get<2>(f)));
    return out;
}

void native_child_register(const std::string& label, const std::string& parent, Hwnd window) {
    auto& r = registries();
    std::unique_lock lock(r.native_lock);
    r.native[label] = NativeChildEntry{parent, window};
}

void native_child_unregister(const std::string& label) {
    auto& r = registries();
    std::unique_lock lock(r.native_lock);
    if (auto it = r.native.find(label); it != r.native.end()) r.native.erase(it);
}

std::optional<Hwnd> native_child_window(const std::string& label) {
    auto& r = registries();
    std::shared_lock lock(r.native_lock);
    auto it = r.native.find(label);
    if (it == r.native.end()) return std::nullopt;
    return it->second.window;
}

std::optional<std::string> native_child_parent_for_window(Hwnd window) {
    auto& r = registries();
    std::shared_lock lock(r.native_lock);
    for (const auto& [label, entry] : r.native)
        if (entry.window == window) return entry.parent;
    return std::nullopt;
}

std::vector<Hwnd> native_child_windows() {
    auto& r = registries();
    std::shared_lock lock(r.native_lock);
    std::vector<Hwnd> out;
    out.reserve(r.native.size());
    for (const auto& [label, entry] : r.native) out.push_back(entry.window);
    return out;
}

bool is_managed_native_window(Hwnd window) {
    const auto snapshot = managed_set().load();
    return snapshot->contains(static_cast<std::uint32_t>(window & 0xFFFFFFFFu));
}

void replace_managed_native_windows(std::set<std::uint32_t> windows) {
    managed_set().store(std::make_shared<const std::set<std::uint32_t>>(std::move(windows)));
}

std::vector<Hwnd> retain_live_native_windows(const std::vector<Hwnd>& windows, const std::set<Hwnd>& tracked) {
    namespace win = platform::win;
    std::vector<Hwnd> out;
    for (Hwnd h : windows) {
        if (!is_managed_native_window(h) || !tracked.contains(h)) continue;
        if (!win::is_window(h) || !win::is_window_visible(h) || win::is_iconic(h)) continue;
        out.push_back(h);
    }
    return out;
}

void reset_window_registries() {
    auto& r = registries();
    {
        std::unique_lock lock(r.attached_lock);
        r.attached.clear();
    }
    {
        std::unique_lock lock(r.native_lock);
        r.native.clear();
    }
    replace_managed_native_windows({});
}

} // namespace merivane::window
