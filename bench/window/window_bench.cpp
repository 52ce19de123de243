// The z-order manager's reassert of 24 tracked windows attached three levels deep below the root,
// beside the same 24 SetWindowPos calls (same flags, same order) made directly on the model
// desktop. Both run in turn within each iteration, so load hits them alike; the counters report
// their mean times and the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/win/desktop.hpp"
#include "plugins/window/registry.hpp"
#include "plugins/window/window_group.hpp"
#include "plugins/window/zorder/zorder.hpp"

namespace {

namespace win = merivane::platform::win;
using merivane::window::attached_window_register;
using Clock = std::chrono::steady_clock;

struct Group {
    win::Hwnd root = 0;
    std::vector<win::Hwnd> top_down; // the order a reassert places
};

Group make_group(merivane::window::WindowGroup& windows) {
    win::stand_in::reset();
    Group g;
    win::stand_in::NewWindow shape;
    g.root = win::stand_in::create_window(shape);
    merivane::window::zorder_init(windows, "main", g.root);
    int n = 0;
    const auto add = [&](const std::string& parent) {
        const auto label = "w" + std::to_string(n++);
        const auto h = win::stand_in::create_window(shape);
        attached_window_register(windows, label, parent, 0);
        merivane::window::zorder_track(windows, label, h);
        return label;
    };
    // 4 + 8 + 12 windows: four under the root, two under each of those, then two or one below.
    int second_level = 0;
    for (int a = 0; a < 4; ++a) {
        const auto first = add("main");
        for (int b = 0; b < 2; ++b) {
            const auto second = add(first);
            for (int c = 0; c < (second_level % 2 == 0 ? 2 : 1); ++c) add(second);
            ++second_level;
        }
    }
    win::stand_in::click(g.root);
    win::stand_in::advance(1000); // the click's foreground ticks
    merivane::window::zorder_reassert(windows);
    for (auto h : win::stand_in::z_order())
        if (h != g.root) g.top_down.push_back(h);
    return g;
}

void BM_ReassertBesideDirectSetWindowPos(benchmark::State& state) {
    merivane::window::WindowGroup windows;
    const auto group = make_group(windows);
    if (group.top_down.size() != 24) {
        state.SkipWithError("the group does not hold 24 attached windows");
        return;
    }
    Clock::duration reassert{}, direct{};
    for (auto _ : state) {
        win::stand_in::advance(200); // past the freshness, so the reassert is performed
        const auto t0 = Clock::now();
        merivane::window::zorder_reassert(windows);
        const auto t1 = Clock::now();
        win::Hwnd previous = win::kHwndTop;
        for (auto h : group.top_down) {
            win::set_window_pos(h, previous, 0, 0, 0, 0, merivane::window::kZOrderRestackFlags);
            previous = h;
        }
        const auto t2 = Clock::now();
        reassert += t1 - t0;
        direct += t2 - t1;
    }
    const auto n = static_cast<double>(state.iterations());
    const auto reassert_ns = std::chrono::duration<double, std::nano>(reassert).count() / n;
    const auto direct_ns = std::chrono::duration<double, std::nano>(direct).count() / n;
    state.counters["reassert_ns"] = reassert_ns;
    state.counters["direct_ns"] = direct_ns;
    state.counters["ratio"] = reassert_ns / direct_ns;
}
BENCHMARK(BM_ReassertBesideDirectSetWindowPos)->Unit(benchmark::kMicrosecond);

} // namespace
