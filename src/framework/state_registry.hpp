#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace merivane::framework {

// Long-lived state objects keyed by their type. Each type is managed at most once: a second
// manage of one type is a panic naming the type. Thread-safe; the lock is held only for the
// lookup, never while the object is used.
class StateRegistry {
public:
    template <class T>
    void manage(std::shared_ptr<T> value) {
        manage_erased(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
    }

    // The object managed for T, or nullptr when none is.
    template <class T>
    std::shared_ptr<T> get() const {
        return std::static_pointer_cast<T>(get_erased(typeid(T)));
    }

    // The object managed for T; when none is, `make()` creates it and it is managed, as one step
    // (two threads asking at once get the same object; a second one made meanwhile is dropped).
    // `make` runs outside the registry's lock and may read other states.
    template <class T, class Make>
    std::shared_ptr<T> get_or_manage(Make&& make) {
        return std::static_pointer_cast<T>(get_or_manage_erased(
            typeid(T), [&]() -> std::shared_ptr<void> { return std::static_pointer_cast<void>(make()); }));
    }

    template <class T>
    bool contains() const {
        return get_erased(typeid(T)) != nullptr;
    }

    // The readable name of a type, as used in panic messages.
    static std::string type_name(std::type_index type);

private:
    void manage_erased(std::type_index type, std::shared_ptr<void> value);
    std::shared_ptr<void> get_erased(const std::type_info& type) const;
    std::shared_ptr<void> get_or_manage_erased(const std::type_info& type, const std::function<std::shared_ptr<void>()>& make);

    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> objects_;
    // What the lookups since the last object was managed found in `objects_` (its entry, or null
    // for none), by the address of the type's type_info: one such object describes one type, so
    // a type looked up before compares no names (one type may have more than one type_info
    // object; `objects_` finds them as one). Nothing is ever removed from `objects_`, so its
    // entries stay where they are; managing an object forgets what was not found.
    mutable std::unordered_map<const std::type_info*, const std::shared_ptr<void>*> seen_;
};

} // namespace merivane::framework
