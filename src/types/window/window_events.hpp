#pragma once

#include <optional>
#include <string>

#include "support/json/wire.hpp"
#include "types/events/event.hpp"

// The window area's event payloads and events.
// A descriptor's `line` is where the printed catalogue places its type.
namespace merivane::types::events {

struct WindowActivityData {
    std::optional<std::string> label;
};

struct MainWindowFullscreenChangedData {
    bool fullscreen = false;
};

MERIVANE_EVENT_HEAD(FoldWindowEvent, EmptyRecord)
    static constexpr std::string_view module = "types::unfolding_window";
    static constexpr std::string_view doc =
        " Эмитится, когда главное окно фактически свёрнуто — и по кастомной fold-команде, и по\n"
        " нативному minimize (жёлтая кнопка/⌘M на macOS, native minimize на Windows). Даёт JS единый\n"
        " сигнал о том, что attached-окна (в т.ч. Toasts) сейчас нативно скрыты, вне зависимости от\n"
        " того, что думает WindowKit-side visibility bookkeeping.";
};
MERIVANE_EVENT_IN(UnfoldWindowEvent, "types::unfolding_window", EmptyRecord);
MERIVANE_EVENT(MainWindowFullscreenChangedEvent, MainWindowFullscreenChangedData);
MERIVANE_EVENT_IN(WindowActivityChangedEvent, "plugins::window::activity", WindowActivityData);

} // namespace merivane::types::events

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("plugins::window::activity");
MERIVANE_DESCRIBE(types::events::WindowActivityData) {
    static constexpr int line = 635;
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        optional("label", &T::label).doc(" Label активного окна либо `null`, если приложение не в фокусе."));
};

MERIVANE_DESCRIBE_AS(types::events::MainWindowFullscreenChangedData, "MainWindowFullscreenChangedEvent") {
    static constexpr int line = 247;
    static constexpr std::string_view module = "types::window_mode";
    static constexpr std::string_view doc =
        " Эмитится после фактического завершения нативного fullscreen-перехода главного окна.";
    static constexpr auto fields = wire::fields(required("fullscreen", &T::fullscreen));
};

} // namespace merivane::wire

// The area's events: their emitters' payload writers (compiled in the area's codecs file) and the
// area's line in AllEventTypes.
namespace merivane::types::events {
MERIVANE_AREA_EVENTS(WindowEventTypes, FoldWindowEvent,
                     UnfoldWindowEvent,
                     MainWindowFullscreenChangedEvent,
                     WindowActivityChangedEvent);
} // namespace merivane::types::events
