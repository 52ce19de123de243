#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/engine/engine.hpp"

// What both engines' objects do alike. `Base` is the interface (or an engine's counting wrapper
// around it, whose constructor arguments come last); `B` is the engine's own browser, which offers
// close_from_host(), navigate(url), evaluate(code), url(), source(visitor), closing() and a
// `muted` flag.
namespace merivane::platform::engine {

// A browser's host: closing goes to the browser; the mute flag lives on it.
template <class Base, class B>
class ForwardingHost : public Base {
public:
    template <class... A>
    explicit ForwardingHost(Ref<B> browser, A&&... base_args)
        : Base(std::forward<A>(base_args)...), browser_(std::move(browser)) {}
    void close_browser(bool) override { browser_->close_from_host(); }
    void set_audio_muted(bool muted) override { browser_->muted = muted; }
    bool is_audio_muted() const override { return browser_->muted; }

private:
    Ref<B> browser_;
};

// A browser's main frame.
template <class Base, class B>
class ForwardingFrame : public Base {
public:
    template <class... A>
    explicit ForwardingFrame(Ref<B> browser, A&&... base_args)
        : Base(std::forward<A>(base_args)...), browser_(std::move(browser)) {}
    void load_url(std::string_view url) override { browser_->navigate(url); }
    void execute_java_script(std::string_view code, std::string_view, int) override { browser_->evaluate(code); }
    std::string url() const override { return browser_->url(); }
    void get_source(Ref<StringVisitor> visitor) override { browser_->source(std::move(visitor)); }

private:
    Ref<B> browser_;
};

// A browser view: its browser exists for the caller once the engine reported it made.
template <class Base, class B>
class ForwardingView : public Base {
public:
    template <class... A>
    explicit ForwardingView(Ref<B> browser, A&&... base_args)
        : Base(std::forward<A>(base_args)...), browser_(std::move(browser)) {}
    Ref<Browser> browser() override { return created_ ? Ref<Browser>(browser_) : Ref<Browser>(); }

    Ref<B> browser_;
    bool created_ = false;
};

// A top-level window's bounds, visibility and handle; a closed window stays hidden.
template <class Base>
class PlainWindow : public Base {
public:
    template <class... A>
    explicit PlainWindow(Rect bounds, std::uint64_t handle, A&&... base_args)
        : Base(std::forward<A>(base_args)...), bounds_(bounds), handle_(handle) {}
    void show() override { visible_ = !closed_; }
    void hide() override { visible_ = false; }
    bool is_closed() const override { return closed_; }
    bool is_visible() const override { return visible_; }
    void set_bounds(Rect bounds) override { bounds_ = bounds; }
    Rect bounds() const override { return bounds_; }
    Rect client_area_bounds_in_screen() const override { return bounds_; }
    std::uint64_t window_handle() const override { return handle_; }

protected:
    // Marks the window closed and hidden; false when it already was closed.
    bool mark_closed() {
        if (closed_) return false;
        closed_ = true;
        visible_ = false;
        return true;
    }

private:
    Rect bounds_;
    std::uint64_t handle_;
    bool visible_ = false;
    bool closed_ = false;
};

} // namespace merivane::platform::engine
