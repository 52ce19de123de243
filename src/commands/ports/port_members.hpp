#pragma once

#include <concepts>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>
#include <utility>

#include "support/panic.hpp"

// Lists every member of a port, so that its install can refuse a port provided with a member unset:
//
//   struct AppIcons { static constexpr std::string_view port_name = "AppIcons"; std::function<...> icon_path; };
//   MERIVANE_PORT_MEMBERS(AppIcons, icon_path)
//
// defines `unset_member(const AppIcons&)`, the name of the first member that is empty, found by
// argument lookup, and `visit_members(port, visit)`, which calls `visit(name, member)` for each
// member in order. A member that lists its own members (a struct of calls) is unset when one of
// them is; an observer (`merivane::Observer`, named `on_*`) is never unset. The list must name
// each member once: one left out, or a name that is no member, does not compile.
//
// The same list makes a host: a service's calls out, or any other struct of calls an area builds
// for one of its parts. It names itself (`host_name`), is checked whole where it is built
// (`in.whole(host)` in an install, `whole_host(host)` in a constructor), and its members are then
// called without a test.

#define MERIVANE_PORT_CHECK_(m) \
    if (::merivane::commands::member_unset(port.m)) return std::string_view(#m);
#define MERIVANE_PORT_VISIT_(m) visit(std::string_view(#m), port.m);
#define MERIVANE_PORT_EACH_1_(X, m) X(m)
#define MERIVANE_PORT_EACH_2_(X, m, ...) X(m) MERIVANE_PORT_EACH_1_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_3_(X, m, ...) X(m) MERIVANE_PORT_EACH_2_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_4_(X, m, ...) X(m) MERIVANE_PORT_EACH_3_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_5_(X, m, ...) X(m) MERIVANE_PORT_EACH_4_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_6_(X, m, ...) X(m) MERIVANE_PORT_EACH_5_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_7_(X, m, ...) X(m) MERIVANE_PORT_EACH_6_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_8_(X, m, ...) X(m) MERIVANE_PORT_EACH_7_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_9_(X, m, ...) X(m) MERIVANE_PORT_EACH_8_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_10_(X, m, ...) X(m) MERIVANE_PORT_EACH_9_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_11_(X, m, ...) X(m) MERIVANE_PORT_EACH_10_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_12_(X, m, ...) X(m) MERIVANE_PORT_EACH_11_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_13_(X, m, ...) X(m) MERIVANE_PORT_EACH_12_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_14_(X, m, ...) X(m) MERIVANE_PORT_EACH_13_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_15_(X, m, ...) X(m) MERIVANE_PORT_EACH_14_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_16_(X, m, ...) X(m) MERIVANE_PORT_EACH_15_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_17_(X, m, ...) X(m) MERIVANE_PORT_EACH_16_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_18_(X, m, ...) X(m) MERIVANE_PORT_EACH_17_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_19_(X, m, ...) X(m) MERIVANE_PORT_EACH_18_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_20_(X, m, ...) X(m) MERIVANE_PORT_EACH_19_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_21_(X, m, ...) X(m) MERIVANE_PORT_EACH_20_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_22_(X, m, ...) X(m) MERIVANE_PORT_EACH_21_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_23_(X, m, ...) X(m) MERIVANE_PORT_EACH_22_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_24_(X, m, ...) X(m) MERIVANE_PORT_EACH_23_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_25_(X, m, ...) X(m) MERIVANE_PORT_EACH_24_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_26_(X, m, ...) X(m) MERIVANE_PORT_EACH_25_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_27_(X, m, ...) X(m) MERIVANE_PORT_EACH_26_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_28_(X, m, ...) X(m) MERIVANE_PORT_EACH_27_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_29_(X, m, ...) X(m) MERIVANE_PORT_EACH_28_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_30_(X, m, ...) X(m) MERIVANE_PORT_EACH_29_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_31_(X, m, ...) X(m) MERIVANE_PORT_EACH_30_(X, __VA_ARGS__)
#define MERIVANE_PORT_EACH_32_(X, m, ...) X(m) MERIVANE_PORT_EACH_31_(X, __VA_ARGS__)
#define MERIVANE_PORT_PICK_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, \
        _18, _19, _20, _21, _22, _23, _24, _25, _26, _27, _28, _29, _30, _31, _32, name, ...) name
#define MERIVANE_PORT_EACH_(X, ...) \
    MERIVANE_PORT_PICK_(__VA_ARGS__, MERIVANE_PORT_EACH_32_, MERIVANE_PORT_EACH_31_, \
        MERIVANE_PORT_EACH_30_, MERIVANE_PORT_EACH_29_, MERIVANE_PORT_EACH_28_, MERIVANE_PORT_EACH_27_, \
        MERIVANE_PORT_EACH_26_, MERIVANE_PORT_EACH_25_, MERIVANE_PORT_EACH_24_, MERIVANE_PORT_EACH_23_, \
        MERIVANE_PORT_EACH_22_, MERIVANE_PORT_EACH_21_, MERIVANE_PORT_EACH_20_, MERIVANE_PORT_EACH_19_, \
        MERIVANE_PORT_EACH_18_, MERIVANE_PORT_EACH_17_, MERIVANE_PORT_EACH_16_, MERIVANE_PORT_EACH_15_, \
        MERIVANE_PORT_EACH_14_, MERIVANE_PORT_EACH_13_, MERIVANE_PORT_EACH_12_, MERIVANE_PORT_EACH_11_, \
        MERIVANE_PORT_EACH_10_, MERIVANE_PORT_EACH_9_, MERIVANE_PORT_EACH_8_, MERIVANE_PORT_EACH_7_, \
        MERIVANE_PORT_EACH_6_, MERIVANE_PORT_EACH_5_, MERIVANE_PORT_EACH_4_, MERIVANE_PORT_EACH_3_, \
        MERIVANE_PORT_EACH_2_, MERIVANE_PORT_EACH_1_)(X, __VA_ARGS__)

// The binding of every member by the listed names fails to compile unless the list has exactly as
// many names as the port has members; each check names a member, so the two lists are one.
#define MERIVANE_PORT_MEMBERS(Port, ...)                                                 \
    [[maybe_unused]] inline std::optional<std::string_view> unset_member(const Port& port) { \
        [[maybe_unused]] const auto& [__VA_ARGS__] = port;                               \
        MERIVANE_PORT_EACH_(MERIVANE_PORT_CHECK_, __VA_ARGS__)                           \
        return std::nullopt;                                                             \
    }                                                                                    \
    template <class P, class Visit>                                                      \
        requires std::same_as<std::remove_const_t<P>, Port>                              \
    void visit_members(P& port, Visit&& visit) {                                         \
        MERIVANE_PORT_EACH_(MERIVANE_PORT_VISIT_, __VA_ARGS__)                           \
    }

namespace merivane::commands {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// A call, a pointer or a struct of calls is unset when empty; an observer, an optional (which
// says itself that it may be absent) and a plain value (a number, a text, a path) never are.
template <class T>
bool member_unset(const T& member) {
    if constexpr (requires { T::may_be_empty; } || IsOptional<T>::value || std::is_arithmetic_v<T> || std::is_enum_v<T>)
        return false;
    else if constexpr (requires { unset_member(member); }) return unset_member(member).has_value();
    else if constexpr (requires { !member; }) return !member;
    else return false;
}

// A host: the calls one area's service makes out, built by that area's install and handed to the
// service at its construction. It names itself and lists its members as a port does.
template <class H>
concept Host = requires(const H& host) {
    { H::host_name } -> std::convertible_to<std::string_view>;
    { unset_member(host) } -> std::same_as<std::optional<std::string_view>>;
};

// A host whole, or a panic naming it and the member left unset: for a service's constructor.
template <Host H>
H whole_host(H host) {
    if (auto missing = unset_member(std::as_const(host)))
        panic("the host " + std::string(H::host_name) + " was built without its member " + std::string(*missing));
    return host;
}

} // namespace merivane::commands
