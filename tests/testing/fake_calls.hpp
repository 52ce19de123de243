#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "commands/ports/port_members.hpp"
#include "support/result.hpp"

// A struct of calls (one listed by MERIVANE_PORT_MEMBERS) made whole for a test: the members the
// test set are its own, every other call a fake that fails the test naming `Host.member` when
// called, and answers a failure, nothing or a default value. Observers stay as the test left them.
//
//   auto env = testing::with_fakes(WindowEnvironment{.find_window = ...});
namespace merivane::testing {

namespace fake_calls_detail {

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class F>
struct Fake;
template <template <class> class Wrapper, class R, class... Args>
struct Fake<Wrapper<R(Args...)>> {
    static Wrapper<R(Args...)> make(std::string name) {
        return [name = std::move(name)](Args...) -> R {
            ADD_FAILURE() << name << " was called, and the test gave it no fake";
            if constexpr (IsResult<R>::value) return fail(name + " is not part of this test");
            else if constexpr (!std::is_void_v<R>) return R{};
        };
    }
};

template <class T>
struct IsCall : std::false_type {};
template <class Sig>
struct IsCall<std::function<Sig>> : std::true_type {};
template <class Sig>
struct IsCall<std::move_only_function<Sig>> : std::true_type {};

template <class S>
void fill(S& calls, const std::string& prefix) {
    visit_members(calls, [&](std::string_view name, auto& member) {
        using M = std::remove_cvref_t<decltype(member)>;
        const std::string full = prefix + "." + std::string(name);
        if constexpr (IsCall<M>::value) {
            if (!member) member = Fake<M>::make(full);
        } else if constexpr (requires { visit_members(member, [](std::string_view, auto&) {}); }) {
            fill(member, full);
        }
    });
}

} // namespace fake_calls_detail

template <class S>
    requires requires { S::host_name; }
S with_fakes(S calls) {
    fake_calls_detail::fill(calls, std::string(S::host_name));
    return calls;
}

} // namespace merivane::testing
