#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "plugins/browser/keyed_hash.hpp"

namespace merivane::browser {

// A map of the browser's state, keyed by text, behind its own lock. Any thread.
// Every access runs one function on the map under the lock; that function must not call out
// (into the engine, to the pages, into another state map), so that no two locks are ever held
// together. Never fails.
template <class V>
class StateMap {
public:
    using Map = std::unordered_map<std::string, V, SeededTextHash, std::equal_to<>>;

    StateMap() = default;
    StateMap(const StateMap&) = delete;
    StateMap& operator=(const StateMap&) = delete;

    // fn(Map&) under the lock; its result is returned.
    template <class F>
    decltype(auto) with(F&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(fn)(map_);
    }
    template <class F>
    decltype(auto) with(F&& fn) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(fn)(std::as_const(map_));
    }

private:
    mutable std::mutex mutex_;
    Map map_;  // its hasher draws a fresh random key when the map is made
};

// The initial value of a state map: its lock free, the map empty, the hash freshly keyed.
template <class V>
StateMap<V> new_state_map() {
    return StateMap<V>();
}

} // namespace merivane::browser
