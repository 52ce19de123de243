/*
 * Models device contexts and bitmaps as numbered handles in maps, so that a wrong or repeated
 * release shows up as a failed call and a leak as a live count. Contexts and objects draw their
 * numbers from one counter that only goes up, so a stale handle is not mistaken for a newer one.
 */
#include "platform/drawing/gdi.hpp"

namespace merivane::platform::drawing {

Hdc Gdi::get_dc(Hwnd window) {
    std::lock_guard lock(mutex_);
    Hdc dc = next_++;
    window_dcs_[dc] = window;
    return dc;
}

Hdc Gdi::create_compatible_dc() {
    std::lock_guard lock(mutex_);
    Hdc dc = next_++;
    memory_dcs_.insert(dc);
    return dc;
}

int Gdi::release_dc(Hwnd window, Hdc dc) {
    std::lock_guard lock(mutex_);
    auto it = window_dcs_.find(dc);
    if (fail_releases_ || it == window_dcs_.end() || it->second != window) return 0;
    window_dcs_.erase(it);
    // The selection goes with the context; an entry left behind would keep its object from ever
    // being deleted.
    selection_.erase(dc);
    return 1;
}

bool Gdi::delete_dc(Hdc dc) {
    std::lock_guard lock(mutex_);
    if (fail_deletes_ || memory_dcs_.erase(dc) == 0) return false;
    selection_.erase(dc);
    return true;
}

HGdiObj Gdi::select_object(Hdc dc, HGdiObj object) {
    std::lock_guard lock(mutex_);
    // Neither handle is checked for being live. The caller needs the returned value to restore the
    // earlier selection before deleting its object.
    HGdiObj previous = selection_.count(dc) ? selection_[dc] : 0;
    selection_[dc] = object;
    return previous;
}

bool Gdi::delete_object(HGdiObj object) {
    std::lock_guard lock(mutex_);
    if (fail_deletes_) return false;
    // An object still selected into a context cannot be deleted.
    for (const auto& [dc, selected] : selection_)
        if (selected == object) return false;
    return objects_.erase(object) == 1;
}

Result<std::pair<HGdiObj, std::uint32_t*>> Gdi::create_dib_section(int width, int height) {
    if (width <= 0 || height <= 0) return fail("The parameter is incorrect.");
    std::lock_guard lock(mutex_);
    HGdiObj object = next_++;
    // Map entries do not move when others are added, so the pixel pointer stays valid until
    // delete_object erases this one.
    auto& pixels = objects_[object];
    pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    return std::pair{object, pixels.data()};
}

void Gdi::fail_releases(bool fail) {
    std::lock_guard lock(mutex_);
    fail_releases_ = fail;
}

void Gdi::fail_deletes(bool fail) {
    std::lock_guard lock(mutex_);
    fail_deletes_ = fail;
}

std::size_t Gdi::live_dcs() const {
    std::lock_guard lock(mutex_);
    return window_dcs_.size() + memory_dcs_.size();
}

std::size_t Gdi::live_objects() const {
    std::lock_guard lock(mutex_);
    return objects_.size();
}

HGdiObj Gdi::selected(Hdc dc) const {
    std::lock_guard lock(mutex_);
    auto it = selection_.find(dc);
    return it == selection_.end() ? 0 : it->second;
}

bool Gdi::is_live_object(HGdiObj object) const {
    std::lock_guard lock(mutex_);
    return objects_.count(object) == 1;
}

void Gdi::set_log(DrawingLog log) {
    std::lock_guard lock(log_mutex_);
    log_ = std::move(log);
}

void Gdi::log(DrawingLogLevel level, const std::string& line) const {
    // The sink has a mutex of its own, so it may call the handle methods, but calling log or
    // set_log from inside it would deadlock.
    std::lock_guard lock(log_mutex_);
    if (log_) log_(level, line);
}

} // namespace merivane::platform::drawing
