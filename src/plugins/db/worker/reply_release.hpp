#pragma once

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace merivane::db {

// Holds what a request is done with (the change set of a write whose events were sent) until the
// request's reply has gone out: the worker opens one around each request and destroys what it kept
// when it closes, before it takes the next request. Freeing a large change set (a pull's hundred
// thousand change maps) then no longer delays the reply, and is still over before the next request.
// One per thread at a time; the innermost open one keeps.
class DbReplyReleaseScope {
public:
    DbReplyReleaseScope() : outer_(std::exchange(current(), this)) {}
    ~DbReplyReleaseScope() {
        current() = outer_;
        kept_.clear();
    }
    DbReplyReleaseScope(const DbReplyReleaseScope&) = delete;
    DbReplyReleaseScope& operator=(const DbReplyReleaseScope&) = delete;

    // The scope open on this thread, if any.
    static DbReplyReleaseScope* open() { return current(); }
    void keep(std::shared_ptr<void> value) { kept_.push_back(std::move(value)); }

private:
    static DbReplyReleaseScope*& current() {
        thread_local DbReplyReleaseScope* scope = nullptr;
        return scope;
    }

    DbReplyReleaseScope* outer_;
    std::vector<std::shared_ptr<void>> kept_;
};

// Destroys `value` when this thread's open scope closes, or here and now without one (on another
// thread, or in a test that calls a step directly).
template <class T>
void db_release_after_reply(T&& value) {
    static_assert(!std::is_lvalue_reference_v<T>, "hand the value over: db_release_after_reply(std::move(v))");
    if (auto* scope = DbReplyReleaseScope::open()) {
        scope->keep(std::make_shared<std::decay_t<T>>(std::move(value)));
    } else {
        [[maybe_unused]] std::decay_t<T> gone = std::move(value);
    }
}

} // namespace merivane::db
