#pragma once

#include <concepts>
#include <optional>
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
// argument lookup. A member that lists its own members (a struct of calls) is unset when one of
// them is. The list must name each member once: one left out, or a name that is no member,
// does not compile.

#define MERIVANE_PORT_CHECK_(m) \
    if (::merivane::commands::member_unset(port.m)) return std::string_view(#m);
#define MERIVANE_PORT_EACH_1_(m) MERIVANE_PORT_CHECK_(m)
#define MERIVANE_PORT_EACH_2_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_1_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_3_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_2_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_4_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_3_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_5_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_4_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_6_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_5_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_7_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_6_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_8_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_7_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_9_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_8_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_10_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_9_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_11_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_10_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_12_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_11_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_13_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_12_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_14_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_13_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_15_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_14_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_16_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_15_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_17_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_16_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_18_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_17_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_19_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_18_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_20_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_19_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_21_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_20_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_22_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_21_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_23_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_22_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_24_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_23_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_25_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_24_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_26_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_25_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_27_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_26_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_28_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_27_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_29_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_28_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_30_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_29_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_31_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_30_(__VA_ARGS__)
#define MERIVANE_PORT_EACH_32_(m, ...) MERIVANE_PORT_CHECK_(m) MERIVANE_PORT_EACH_31_(__VA_ARGS__)
#define MERIVANE_PORT_PICK_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, \
        _18, _19, _20, _21, _22, _23, _24, _25, _26, _27, _28, _29, _30, _31, _32, name, ...) name
#define MERIVANE_PORT_EACH_(...) \
    MERIVANE_PORT_PICK_(__VA_ARGS__, MERIVANE_PORT_EACH_32_, MERIVANE_PORT_EACH_31_, \
        MERIVANE_PORT_EACH_30_, MERIVANE_PORT_EACH_29_, MERIVANE_PORT_EACH_28_, MERIVANE_PORT_EACH_27_, \
        MERIVANE_PORT_EACH_26_, MERIVANE_PORT_EACH_25_, MERIVANE_PORT_EACH_24_, MERIVANE_PORT_EACH_23_, \
        MERIVANE_PORT_EACH_22_, MERIVANE_PORT_EACH_21_, MERIVANE_PORT_EACH_20_, MERIVANE_PORT_EACH_19_, \
        MERIVANE_PORT_EACH_18_, MERIVANE_PORT_EACH_17_, MERIVANE_PORT_EACH_16_, MERIVANE_PORT_EACH_15_, \
        MERIVANE_PORT_EACH_14_, MERIVANE_PORT_EACH_13_, MERIVANE_PORT_EACH_12_, MERIVANE_PORT_EACH_11_, \
        MERIVANE_PORT_EACH_10_, MERIVANE_PORT_EACH_9_, MERIVANE_PORT_EACH_8_, MERIVANE_PORT_EACH_7_, \
        MERIVANE_PORT_EACH_6_, MERIVANE_PORT_EACH_5_, MERIVANE_PORT_EACH_4_, MERIVANE_PORT_EACH_3_, \
        MERIVANE_PORT_EACH_2_, MERIVANE_PORT_EACH_1_)(__VA_ARGS__)

// The binding of every member by the listed names fails to compile unless the list has exactly as
// many names as the port has members; each check names a member, so the two lists are one.
#define MERIVANE_PORT_MEMBERS(Port, ...)                                                 \
    [[maybe_unused]] inline std::optional<std::string_view> unset_member(const Port& port) { \
        [[maybe_unused]] const auto& [__VA_ARGS__] = port;                               \
        MERIVANE_PORT_EACH_(__VA_ARGS__)                                                 \
        return std::nullopt;                                                             \
    }

namespace merivane::commands {

template <class T>
bool member_unset(const T& member) {
    if constexpr (requires { unset_member(member); }) return unset_member(member).has_value();
    else return !member;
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
