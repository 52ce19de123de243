#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

namespace merivane::platform::engine {

// An engine object under a counted reference. The count is atomic; the last release destroys the
// object through `last_released`, which an engine may override (the model checks the thread
// there). Objects are made with a count of 0 and handed out in a `Ref`.
class Counted {
public:
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

    void add_ref() const noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
    void release() const {
        const int before = count_.fetch_sub(1, std::memory_order_acq_rel);
        if (before <= 0) {
            over_released();
            return;
        }
        if (before == 1) last_released();
    }
    int ref_count() const noexcept { return count_.load(std::memory_order_acquire); }

protected:
    Counted() = default;
    virtual ~Counted() = default;
    virtual void last_released() const { delete this; }
    // A release of an object whose count is already 0: a broken caller. The model records it.
    virtual void over_released() const {}

private:
    mutable std::atomic<int> count_{0};
};

// One counted reference: copying adds one, destruction and reset release one. Empty when null.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    // Takes a new reference on `p`.
    explicit Ref(T* p) : p_(p) {
        if (p_) p_->add_ref();
    }
    Ref(const Ref& other) : Ref(other.p_) {}
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    template <class U>
        requires std::is_convertible_v<U*, T*>
    Ref(const Ref<U>& other) : Ref(static_cast<T*>(other.get())) {}
    template <class U>
        requires std::is_convertible_v<U*, T*>
    Ref(Ref<U>&& other) noexcept : p_(other.take()) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() { reset(); }

    void reset() {
        if (auto* p = std::exchange(p_, nullptr)) p->release();
    }
    // Gives up the reference without releasing it; the caller now owns it.
    T* take() { return std::exchange(p_, nullptr); }
    // Wraps a reference the caller already owns (no add).
    static Ref adopt(T* p) {
        Ref r;
        r.p_ = p;
        return r;
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    friend bool operator==(const Ref& a, const Ref& b) { return a.p_ == b.p_; }

private:
    T* p_ = nullptr;
};

template <class T, class... A>
Ref<T> make_ref(A&&... args) {
    return Ref<T>(new T(std::forward<A>(args)...));
}

} // namespace merivane::platform::engine
