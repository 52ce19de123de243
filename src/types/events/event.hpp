#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "support/json/wire.hpp"
#include "support/ascii.hpp"

// An event type is declared once, by name and payload:
//
//   MERIVANE_EVENT(FaviconEvent, JsonResult<EventFaviconData>);
//   MERIVANE_EVENT_TO(SearchProgressEvent, "files", SearchEventData);   // only to windows "files"
//
// which gives `type_name` ("FaviconEvent", its name in the type catalogue), `event_name` (the
// kebab case of the type name, "favicon-event"), `Payload` and the member `payload`, written by
// the wire engine. Its place among all events (the registration order, hence the order of the
// bindings and the printed catalogue) follows from where it stands in its area's list and the
// area's line in AllEventTypes (all_event_types.hpp). A payload of `NoValue` is written as null,
// `EmptyRecord` as []. An event type with a doc text for the pages declares it by hand after
// MERIVANE_EVENT_HEAD, with `module` and `doc`.
//
// Adding an event takes three files: the area's events header (types/<area>/<area>_events.hpp),
// the emitter and the test.
// 1. In the header, declare it and a payload record of its own, described with
//    MERIVANE_DESCRIBE_PAYLOAD under the header's MERIVANE_DESCRIBE_DEFAULTS (its codec is compiled
//    with the area's list in the area's codecs file), and name it at the end of the area's
//    MERIVANE_AREA_EVENTS list, which places it after every event before it:
//
//      namespace merivane::types::events {
//      struct TabShownData {
//          std::string tab_id;
//          bool is_visible = false;
//      };
//      MERIVANE_EVENT_TO(TabShownEvent, "main", TabShownData);
//      }
//      namespace merivane::wire {
//      MERIVANE_DESCRIBE_DEFAULTS("types::tab", Rename::CamelCase);
//      MERIVANE_DESCRIBE_PAYLOAD(types::events::TabShownData) {
//          static constexpr auto fields = wire::fields(required("tab_id", &T::tab_id), required("is_visible", &T::is_visible));
//      };
//      }
//      namespace merivane::types::events {
//      MERIVANE_AREA_EVENTS(BrowserEventTypes, /* the area's events, then */ TabShownEvent);
//      }
//
// 2. Emit it: commands::emit<types::events::TabShownEvent>(app, {.tab_id = id, .is_visible = true})
//    (commands/event_emitter.hpp); a test in a commands::testing::CommandApp can emit at once.
// 3. Run scripts/refresh-catalogue, which rewrites the checked-in printed catalogue
//    (tests/integration/golden/type_catalogue.json) and each event's windows
//    (tests/integration/golden/event_targets.txt), and check them in.
// A new area adds one line to AllEventTypes (all_event_types.hpp) and one
// MERIVANE_EVENTS_INSTANTIATE line to its codecs file.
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
                c = ascii::to_lower(c);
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

// The JSON text of an event's payload, as the emitters send it. The events of an area's list
// (MERIVANE_AREA_EVENTS) specialise this to call their writers, compiled once in the area's codecs
// file.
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
template <class E, class List>
concept ListedIn = index_in<E, List> < std::tuple_size_v<List>;

// The payload writers of one list of events (an area's): `text` is the JSON text of the payload of
// the event at `index` of `List`, `payload` pointing to that event's Payload. Defined in
// types/events/listed_payloads.hpp and instantiated once per area (MERIVANE_EVENTS_INSTANTIATE).
template <class List>
struct ListedPayloads {
    static std::string text(std::size_t index, const void* payload);
};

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
// joined by "::", as descriptors name theirs); other events take their payload record's module.
#define MERIVANE_EVENT_IN(Type, module_path, ...)                 \
    MERIVANE_EVENT_HEAD(Type, __VA_ARGS__)                         \
        static constexpr std::string_view module = module_path;   \
    }

// The same, sent only to the windows labelled `label`.
#define MERIVANE_EVENT_IN_TO(Type, module_path, label, ...)            \
    MERIVANE_EVENT_HEAD(Type, __VA_ARGS__)                              \
        static constexpr std::string_view module = module_path;        \
        static constexpr std::string_view target = label;              \
    }

// Declares event type `Type` carrying `Payload`, sent only to the windows labelled `label`.
#define MERIVANE_EVENT_TO(Type, label, ...)                  \
    MERIVANE_EVENT_HEAD(Type, __VA_ARGS__)                    \
        static constexpr std::string_view target = label;    \
    }

// Ends an area's events header: `List`, the tuple of the area's events; their emitters write
// the payloads with the list's writers, declared here and compiled once in the area's codecs
// file by MERIVANE_EVENTS_INSTANTIATE. Use it inside namespace merivane::types::events.
//
//   MERIVANE_AREA_EVENTS(DbEventTypes, DbPoolChangesEvent, DbPoolSnapshotEvent);
#define MERIVANE_AREA_EVENTS(List, ...)                                                       \
    using List = std::tuple<__VA_ARGS__>;                                                     \
    template <class E>                                                                        \
        requires ::merivane::types::events::ListedIn<E, List>                                 \
    struct PayloadText<E> {                                                                   \
        static std::string of(const typename E::Payload& payload) {                           \
            return ListedPayloads<List>::text(index_in<E, List>, &payload);                   \
        }                                                                                     \
    };                                                                                        \
    extern template struct ListedPayloads<List>

// Describes a payload record of an event (and only of events), as MERIVANE_DESCRIBE does, but
// without declaring its codec instantiated elsewhere: its writer is compiled with the area's
// event list in the area's codecs file (MERIVANE_EVENTS_INSTANTIATE), so the record needs no
// MERIVANE_WIRE_INSTANTIATE line. Like MERIVANE_DESCRIBE, it takes its file's
// MERIVANE_DESCRIBE_DEFAULTS (module and rename rule) unless it declares its own. Use it inside
// namespace merivane::wire.
#define MERIVANE_DESCRIBE_PAYLOAD(...) \
    template <>                        \
    struct Describe<__VA_ARGS__> : ::merivane::wire::Descriptor<__VA_ARGS__, #__VA_ARGS__, true, __LINE__, __FILE__>

// The payload writers of an area's events (and through them the codecs of payload records
// described with MERIVANE_DESCRIBE_PAYLOAD), in the area's codecs file at global scope, after
// including types/events/listed_payloads.hpp:
//
//   MERIVANE_EVENTS_INSTANTIATE(merivane::types::events::DbEventTypes)
#define MERIVANE_EVENTS_INSTANTIATE(List) template struct ::merivane::types::events::ListedPayloads<List>;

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
