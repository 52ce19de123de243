#include "plugins/window/registry.hpp"

#include "plugins/window/window_group.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <shared_mutex>
#include <tuple>

namespace merivane::window {

namespace {

using AttachedEntry = WindowRegistries::Attached;
using NativeChildEntry = WindowRegistries::NativeChild;

} // namespace

AttachOutcome attached_window_register(WindowGroup& g, const std::string& label, const std::string& parent, std::int32_t layer) {
    auto& r = g.registries;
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

void attached_window_unregister(WindowGroup& g, const std::string& label) {
    auto& r = g.registries;
    std::unique_lock lock(r.attached_lock);
    if (auto it = r.attached.find(label); it != r.attached.end()) r.attached.erase(it);
}

std::optional<std::string> attached_window_mark_active(WindowGroup& g, const std::string& label) {
    auto& r = g.registries;
    const auto value = r.activation.fetch_add(1);
    std::unique_lock lock(r.attached_lock);
    auto it = r.attached.find(label);
    if (it == r.attached.end()) return std::nullopt;
    it->second.sequence = value;
    return it->second.parent;
}

std::vector<std::string> attached_window_children(WindowGroup& g, std::string_view parent) {
    auto& r = g.registries;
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

void native_child_register(WindowGroup& g, const std::string& label, const std::string& parent, Hwnd window) {
    auto& r = g.registries;
    std::unique_lock lock(r.native_lock);
    r.native[label] = NativeChildEntry{parent, window};
}

void native_child_unregister(WindowGroup& g, const std::string& label) {
    auto& r = g.registries;
    std::unique_lock lock(r.native_lock);
    if (auto it = r.native.find(label); it != r.native.end()) r.native.erase(it);
}

std::optional<Hwnd> native_child_window(WindowGroup& g, const std::string& label) {
    auto& r = g.registries;
    std::shared_lock lock(r.native_lock);
    auto it = r.native.find(label);
    if (it == r.native.end()) return std::nullopt;
    return it->second.window;
}

std::optional<std::string> native_child_parent_for_window(WindowGroup& g, Hwnd window) {
    auto& r = g.registries;
    std::shared_lock lock(r.native_lock);
    for (const auto& [label, entry] : r.native)
        if (entry.window == window) return entry.parent;
    return std::nullopt;
}

std::vector<Hwnd> native_child_windows(WindowGroup& g) {
    auto& r = g.registries;
    std::shared_lock lock(r.native_lock);
    std::vector<Hwnd> out;
    out.reserve(r.native.size());
    for (const auto& [label, entry] : r.native) out.push_back(entry.window);
    return out;
}

bool is_managed_native_window(WindowGroup& g, Hwnd window) {
    const auto snapshot = g.registries.managed.load();
    return snapshot->contains(static_cast<std::uint32_t>(window & 0xFFFFFFFFu));
}

void replace_managed_native_windows(WindowGroup& g, std::set<std::uint32_t> windows) {
    g.registries.managed.store(std::make_shared<const std::set<std::uint32_t>>(std::move(windows)));
}

std::vector<Hwnd> retain_live_native_windows(WindowGroup& g, const std::vector<Hwnd>& windows, const std::set<Hwnd>& tracked) {
    namespace win = platform::win;
    std::vector<Hwnd> out;
    for (Hwnd h : windows) {
        if (!is_managed_native_window(g, h) || !tracked.contains(h)) continue;
        if (!win::is_window(h) || !win::is_window_visible(h) || win::is_iconic(h)) continue;
        out.push_back(h);
    }
    return out;
}

void reset_window_registries(WindowGroup& g) {
    auto& r = g.registries;
    {
        std::unique_lock lock(r.attached_lock);
        r.attached.clear();
    }
    {
        std::unique_lock lock(r.native_lock);
        r.native.clear();
    }
    replace_managed_native_windows(g, {});
}

} // namespace merivane::window
