#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <filesystem>

#include <nlohmann/json_fwd.hpp>

#include "support/json/usize.hpp"

// A command row names its command, its kind, its parameters with their C++ types (in reading
// order), its result type and how a failure reaches the page. Rows are constants (an area's list of
// them: MERIVANE_ROWS below); the rows headers only declare the record and enum types they name, so
// that an area's rows cost little to include.
//
//   ROW(reload_page, sync_command("reload_page", arg::of<std::string>("id")).returns<void>("null"))
namespace merivane {
using Json = nlohmann::ordered_json;
}

namespace merivane::commands {

// How a body's failure reaches the page.
enum class Failure : std::uint8_t {
    None,            // the body cannot fail once its parameters are read
    Error,           // the command error record, as a JSON object
    Text,            // a plain text, as a JSON string
    UpdateError,     // the update error's wire name, as a JSON string
    CrashDumpsError, // the crash-dump error's wire name, as a JSON string
};

enum class Kind : std::uint8_t { Sync, Async };

// Where a command's body runs. `Transport`: on the thread that delivers the call (the transport's
// one thread for every page), so the body does in-memory work only and never blocks. `Main`: on
// the main loop, for what must happen on the main thread. `Pool`: on the runtime's blocking pool,
// for bodies that read the disk or wait. By default a synchronous row runs on the transport and an
// asynchronous one on the pool; `.on(...)` says otherwise.
enum class Thread : std::uint8_t { Transport, Main, Pool };

constexpr Thread default_thread(Kind kind) { return kind == Kind::Sync ? Thread::Transport : Thread::Pool; }

// Whether a command belongs to the typed-bindings command set.
enum class Bindings : std::uint8_t { Listed, Left };

// A page callback bound to the calling window (an argument "__CHANNEL__:<n>").
class PageChannel;

// A name usable as a template argument.
template <std::size_t N>
struct FixedName {
    char text[N]{};
    constexpr FixedName(const char (&s)[N]) { std::copy_n(s, N, text); }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

// An argument whose reader is not built yet: any object or array, kept as an unread JSON value
// (anything else is refused as not being the record `Name`).
template <FixedName Name>
struct UnreadJson;

// An argument type that the rows only declare: an area above this one defines it and registers
// the body that reads it. Without that body the command checks that the argument is present and
// no more (rows/row_types.hpp marks such types).
template <class T>
inline constexpr bool read_by_body_area = false;

// ---- argument type names for the typed bindings ----

// Records and enums: their wire name (rows/row_types.hpp names those the rows use).
template <class T>
inline constexpr std::string_view type_name = T::name;
template <>
inline constexpr std::string_view type_name<std::string> = "string";
template <>
inline constexpr std::string_view type_name<PageChannel> = "string";
template <>
inline constexpr std::string_view type_name<bool> = "boolean";
template <>
inline constexpr std::string_view type_name<std::int32_t> = "number";
template <>
inline constexpr std::string_view type_name<std::uint32_t> = "number";
template <>
inline constexpr std::string_view type_name<std::uint64_t> = "number";
template <>
inline constexpr std::string_view type_name<std::uint8_t> = "number";

template <class T>
struct TypeDisplay {
    static std::string text() { return std::string(type_name<T>); }
};
template <class T>
struct TypeDisplay<std::vector<T>> {
    static std::string text() { return std::string(type_name<T>) + "[]"; }
};

// ---- how the typed bindings see a command ----

// Declared types that exist only for the type catalogue (never read or written):
template <class T, class E>
struct Outcome;          // declared result: T, or the error E
struct TextFailure;      // the error side of Outcome: a plain text
struct UpdateFailure;    // the error side of Outcome: the update error
struct CrashDumpsFailure;  // the error side of Outcome: the crash-dump switch error
template <class X>
struct Sends;            // a page channel that carries X records
struct NoResult;         // the command declares no result

// ---- parameters ----

// A JSON argument read by key and decoded to T. `Shown` is the type that the catalogue describes
// (T unless the row says otherwise: a text view, a path, a size, a channel's messages); `declared`
// is the parameter's declared snake_case name, empty when it is the key's snake case.
template <class T, class Shown = T>
struct JsonParam {
    using arg_type = T;
    using shown_type = Shown;
    static constexpr bool optional = false;
    std::string_view key;
    std::string_view declared{};

    // Described as the bare text primitive (a view), not the text type.
    constexpr JsonParam<T, std::string_view> view() const { return {key, declared}; }
    constexpr JsonParam<T, std::filesystem::path> path() const { return {key, declared}; }
    constexpr JsonParam<T, wire::Usize> usize() const { return {key, declared}; }
    template <class X>
    constexpr JsonParam<T, Sends<X>> sends() const { return {key, declared}; }
    constexpr JsonParam named(std::string_view name) const { return {key, name}; }
};
// Absent or null: none.
template <class T, class Shown = T>
struct OptionalJsonParam {
    using arg_type = T;
    using shown_type = Shown;
    static constexpr bool optional = true;
    std::string_view key;
    std::string_view declared{};

    constexpr OptionalJsonParam<T, std::string_view> view() const { return {key, declared}; }
    constexpr OptionalJsonParam<T, std::filesystem::path> path() const { return {key, declared}; }
    constexpr OptionalJsonParam<T, wire::Usize> usize() const { return {key, declared}; }
    constexpr OptionalJsonParam named(std::string_view name) const { return {key, name}; }
};
// The calling context; always at hand, reached through the body's CommandContext.
struct AppParam {
    std::string_view key;
};
struct WebviewParam {
    std::string_view key = "webview";
};
struct WindowParam {
    std::string_view key = "window";
};
// The name a managed state goes by: its class's unqualified C++ name, read from the compiler's
// signature of this function, so that a declaration of the class is enough.
template <class T>
consteval std::string_view unqualified_class_name() {
    constexpr std::string_view signature = __PRETTY_FUNCTION__;  // "... [with T = ns::Name]"
    constexpr std::string_view marker = "T = ";
    constexpr std::size_t from = signature.find(marker) + marker.size();
    constexpr std::string_view full = signature.substr(from, signature.find_first_of(";]", from) - from);
    static_assert(full.find('<') == std::string_view::npos, "a managed state is a class, not a template");
    constexpr std::size_t colon = full.rfind("::");
    return colon == std::string_view::npos ? full : full.substr(colon + 2);
}
template <class S>
inline constexpr std::string_view state_type_name = unqualified_class_name<S>();

// A managed state object, named by its type; the body receives it typed.
struct StateParam {
    std::string_view type;
    std::string_view key;
};

template <class T>
constexpr OptionalJsonParam<T> optional_arg(std::string_view key) {
    return {key};
}
namespace arg {
// A JSON argument of type T, read and described by T.
template <class T>
constexpr JsonParam<T> of(std::string_view key) {
    return {key};
}
} // namespace arg
constexpr AppParam app_handle(std::string_view key) { return {key}; }
constexpr WebviewParam webview() { return {}; }
constexpr WindowParam window() { return {}; }
template <class S>
constexpr StateParam state(std::string_view key) {
    return {state_type_name<S>, key};
}

// ---- rows ----

// `position` is the command's place in the typed-bindings catalogue (1-based; 0 for commands left
// out of it), `doc` its documentation exactly as the pages' bindings show it.
template <class R, class... P>
struct CommandRow {
    using result_type = R;
    using declared_result = void;  // derived from R and the failure form
    using params_type = std::tuple<P...>;

    std::string_view name;
    Kind kind = Kind::Sync;
    std::tuple<P...> params;
    std::string_view result;  // what a successful reply carries, in words
    Failure failure = Failure::None;
    Bindings bindings = Bindings::Listed;
    std::uint16_t position = 0;
    std::string_view doc_text{};
    Thread thread = default_thread(kind);

    constexpr CommandRow at(std::uint16_t p) const { auto r = *this; r.position = p; return r; }
    constexpr CommandRow doc(std::string_view text) const { auto r = *this; r.doc_text = text; return r; }
    constexpr CommandRow on(Thread t) const { auto r = *this; r.thread = t; return r; }
    // The result as declared for the catalogue, where it differs from what the body answers with.
    template <class D>
    constexpr auto declares() const;
};

// A row whose declared result D (an Outcome, NoResult or a type) stands in the catalogue.
template <class Row, class D>
struct DeclaredRow : Row {
    using declared_result = D;
    constexpr DeclaredRow at(std::uint16_t p) const { auto r = *this; r.position = p; return r; }
    constexpr DeclaredRow doc(std::string_view text) const { auto r = *this; r.doc_text = text; return r; }
    constexpr DeclaredRow on(Thread t) const { auto r = *this; r.thread = t; return r; }
};

template <class R, class... P>
template <class D>
constexpr auto CommandRow<R, P...>::declares() const {
    return DeclaredRow<CommandRow, D>{*this};
}

template <class... P>
struct RowDraft {
    std::string_view name;
    Kind kind;
    std::tuple<P...> params;

    template <class R>
    constexpr CommandRow<R, P...> returns(std::string_view result_text, Failure failure = Failure::None,
                                          Bindings bindings = Bindings::Listed) const {
        return {name, kind, params, result_text, failure, bindings, 0, {}, default_thread(kind)};
    }
};

// An area's rows are written once, as the entries `ROW(name, row)` of an X-list; MERIVANE_ROWS
// declares each as the constant `name` and defines `for_each_<group>_row(f)`, which visits them in
// the list's order (the command table's). A comment in the list is a /* */ one.
//
//   #define MERIVANE_KEYCHAIN_ROWS(ROW) ROW(keychain_delete_secret, async_command("keychain_delete_secret", ...).at(11))
//   MERIVANE_ROWS(keychain, MERIVANE_KEYCHAIN_ROWS)
// (each entry on a line of its own, ended by a backslash but the last).
#define MERIVANE_ROW_CONSTANT(name, ...) inline constexpr auto name = __VA_ARGS__;
#define MERIVANE_ROW_VISIT(name, ...) f(name);
#define MERIVANE_ROWS(group, LIST)                   \
    LIST(MERIVANE_ROW_CONSTANT)                      \
    template <class F>                               \
    constexpr void for_each_##group##_row(F&& f) {   \
        LIST(MERIVANE_ROW_VISIT)                     \
    }

template <class... P>
constexpr RowDraft<P...> sync_command(std::string_view name, P... params) {
    return {name, Kind::Sync, std::tuple<P...>{params...}};
}
template <class... P>
constexpr RowDraft<P...> async_command(std::string_view name, P... params) {
    return {name, Kind::Async, std::tuple<P...>{params...}};
}

} // namespace merivane::commands
