/*
 * Holds one shared object per type behind a mutex, working on type-erased pointers that the class
 * templates cast back. A lookup tries the cache keyed by type_info address before the ordered map,
 * and each successful insertion empties the cache, since a remembered miss would otherwise hide
 * the new object.
 */
#include "framework/state_registry.hpp"

#include <cxxabi.h>

#include <cstdlib>

#include "support/panic.hpp"

namespace merivane::framework {

std::string StateRegistry::type_name(std::type_index type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    // A failed demangle falls back to the mangled name. The buffer comes from malloc, so it is
    // freed once copied; free accepts null.
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    return name;
}

void StateRegistry::manage_erased(std::type_index type, std::shared_ptr<void> value) {
    {
        std::lock_guard lock(mutex_);
        if (objects_.try_emplace(type, std::move(value)).second) {
            seen_.clear();
            return;
        }
    }
    panic("state for type '" + type_name(type) + "' is already managed");
}

std::shared_ptr<void> StateRegistry::get_erased(const std::type_info& type) const {
    std::lock_guard lock(mutex_);
    if (auto seen = seen_.find(&type); seen != seen_.end()) return seen->second ? *seen->second : nullptr;
    auto it = objects_.find(std::type_index(type));
    const std::shared_ptr<void>* found = it == objects_.end() ? nullptr : &it->second;
    seen_.emplace(&type, found);
    return found ? *found : nullptr;
}

std::shared_ptr<void> StateRegistry::get_or_manage_erased(const std::type_info& type,
                                                          const std::function<std::shared_ptr<void>()>& make) {
    if (auto existing = get_erased(type)) return existing;
    // Made outside the lock: the maker may read other states. When two threads make one at once,
    // the first stored wins and the other's object is dropped.
    auto made = make();
    // A null result is returned unstored, so the next call runs the maker again.
    if (!made) return made;
    std::lock_guard lock(mutex_);
    auto [it, inserted] = objects_.try_emplace(std::type_index(type), std::move(made));
    if (inserted) seen_.clear();
    return it->second;
}

} // namespace merivane::framework
