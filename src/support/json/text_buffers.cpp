/*
 * Keeps a small process-wide pool of large string buffers behind one mutex. give_back_text_buffer
 * puts a cleared buffer in by capacity, take_text_buffer removes the largest from the back, and
 * settle_text_buffer decides whether a finished text leaves with its buffer or as a copy.
 */
#include "support/json/text_buffers.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace merivane::wire {

namespace {

struct KeptTextBuffers {
    std::mutex mutex;
    std::vector<std::string> buffers; // ascending capacity
};

KeptTextBuffers& kept_text_buffer_pool() {
    static auto* pool = new KeptTextBuffers; // never destroyed: replies may be sent during exit
    return *pool;
}

} // namespace

std::string take_text_buffer() {
    auto& pool = kept_text_buffer_pool();
    std::lock_guard lock(pool.mutex);
    if (pool.buffers.empty()) return {};
    std::string out = std::move(pool.buffers.back());
    pool.buffers.pop_back();
    return out;
}

void give_back_text_buffer(std::string&& text) {
    const std::size_t capacity = text.capacity();
    // An early return here leaves `text` unmoved, so its storage stays with the caller's string.
    if (capacity < kKeptTextBufferMin || capacity > kKeptTextBufferMax) return;
    std::string kept = std::move(text);
    kept.clear();
    std::string dropped; // freed after the lock is released
    auto& pool = kept_text_buffer_pool();
    std::lock_guard lock(pool.mutex);
    if (pool.buffers.size() >= kKeptTextBuffers) {
        // Full: the new one replaces the smallest when it is larger.
        if (pool.buffers.front().capacity() >= capacity) return;
        dropped = std::move(pool.buffers.front());
        pool.buffers.erase(pool.buffers.begin());
    }
    // Inserting at the lower bound keeps the ascending order that front() as smallest and back()
    // as largest rely on.
    auto at = std::lower_bound(pool.buffers.begin(), pool.buffers.end(), capacity,
                               [](const std::string& b, std::size_t c) { return b.capacity() < c; });
    pool.buffers.insert(at, std::move(kept));
}

std::string settle_text_buffer(std::string&& text) {
    // With the 64 KiB minimum the cut is 16 KiB: a 2 KiB text in a 1 MiB buffer is copied out, a
    // 20 KiB one keeps its buffer.
    if (text.size() >= kKeptTextBufferMin / 4 || text.capacity() < kKeptTextBufferMin) return std::move(text);
    std::string own(text);
    give_back_text_buffer(std::move(text));
    return own;
}

std::size_t kept_text_buffers() {
    auto& pool = kept_text_buffer_pool();
    std::lock_guard lock(pool.mutex);
    return pool.buffers.size();
}

} // namespace merivane::wire
