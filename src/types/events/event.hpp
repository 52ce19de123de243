#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "support/json/wire.hpp"

// An event type is declared once, by name and payload:
//
//   MERIVANE_EVENT(FaviconEvent, JsonResult<EventFaviconData>);
//   MERIVANE_EVENT_TO(SearchProgressEvent, "files", SearchEventData);   // only to windows "files"
//
// which gives `type_name` ("FaviconEvent", its name in the type catalogue), `event_name` (the
// kebab case of the type name, "favicon-event"), `Payload` and the member `payload`, written by the
// wire engine. A payload of `NoValue` is written as null, `EmptyRecord` as []. An event type with a
// doc text for the pages declares it by hand after MERIVANE_EVENT_HEAD, with `module` and `doc`.
namespace merivane::types::events {

struct NoValue {};
struct EmptyRecord {};

// "FaviconEvent" -> "favicon-event": a capital after the first letter starts a new word.
template <wire::Spelling S>
struct KebabName {
    static constexpr auto text = [] {
        constexpr std::string_view in = S.view();
        std::array<char, 2 * in.size() + 1> out{};
        std::size_t n = 0;
        for (std::size_t i = 0; i < in.size(); ++i) {
            char c = in[i];
            if (c >= 'A' && c <= 'Z') {
                if (i > 0) out[n++] = '-';
                c = static_cast<char>(c - 'A' + 'a');
            }
            out[n++] = c;
        }
        return std::pair{out, n};
    }();
    static constexpr std::string_view value{text.first.data(), text.second};
};

template <class E>
concept EventType = requires {
    { E::event_name } -> std::convertible_to<std::string_view>;
    { E::type_name } -> std::convertible_to<std::string_view>;
    typename E::Payload;
};

// The JSON text of an event's payload, as the emitters send it. The events of `AllEventTypes`
// (event_types.hpp) specialise this to call their writers, compiled once in event_types.cpp.
template <class E>
struct PayloadText {
    static std::string of(const typename E::Payload& payload) { return wire::to_text(payload); }
};

// The position of `E` in the tuple `List`; the tuple's size when it is not there.
template <class E, class List>
inline constexpr std::size_t index_in = 0;
template <class E, class... Es>
inline constexpr std::size_t index_in<E, std::tuple<Es...>> = [] {
    constexpr bool same[] = {std::is_same_v<E, Es>..., true};
    std::size_t i = 0;
    while (!same[i]) ++i;
    return i;
}();

} // namespace merivane::types::events

#define MERIVANE_EVENT_HEAD(Type, ...)                                                                     \
    struct Type {                                                                                          \
        static constexpr std::string_view type_name = #Type;                                               \
        static constexpr std::string_view event_name = ::merivane::types::events::KebabName<#Type>::value; \
        using Payload = __VA_ARGS__;                                                                       \
        Payload payload;

// Declares event type `Type` carrying `Payload`, sent to every page.
#define MERIVANE_EVENT(Type, ...) MERIVANE_EVENT_HEAD(Type, __VA_ARGS__) }

// Declares event type `Type` carrying `Payload`, declared in module `module` (a path under src/
// joined by "::", as descriptors name theirs); other events belong to "types::events".
#define MERIVANE_EVENT_IN(Type, module_path, ...)                 \
    MERIVANE_EVENT_HEAD(Type, __VA_ARGS__)                         \
        static constexpr std::string_view module = module_path;   \
    }

// The same, sent only to the windows labelled `label`.
#define MERIVANE_EVENT_IN_TO(Type, module_path, label, ...)       \
    MERIVANE_EVENT_HEAD(Type, __VA_ARGS__)                         \
        static constexpr std::string_view module = module_path;   \
        static constexpr std::string_view target = label;         \
    }

// Declares event type `Type` carrying `Payload`, sent only to the windows labelled `label`.
#define MERIVANE_EVENT_TO(Type, label, ...)                  \
    MERIVANE_EVENT_HEAD(Type, __VA_ARGS__)                    \
        static constexpr std::string_view target = label;    \
    }

namespace merivane::wire {

template <>
struct ValueWriter<types::events::NoValue> {
    template <class K>
    static void write(K& sink, const types::events::NoValue&) { sink.null(); }
};
template <>
struct ValueWriter<types::events::EmptyRecord> {
    template <class K>
    static void write(K& sink, const types::events::EmptyRecord&) {
        sink.begin_array();
        sink.end_array();
    }
};

} // namespace merivane::wire
