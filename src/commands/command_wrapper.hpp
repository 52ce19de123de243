#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/command_context.hpp"
#include "commands/command_registry.hpp"
#include "commands/command_row.hpp"
#include "commands/page_channel.hpp"
#include "commands/unread_json.hpp"
#include "framework/invocation.hpp"
#include "support/json/reader.hpp"
#include "support/json/sorted_tape_source.hpp"

// The generic wrapper over a typed row: reads the parameters in row order (stopping at the first
// that cannot be had, with today's rejection texts), runs the body, and writes its result or
// failure straight into the reply text. Included by the files that register bodies.
namespace merivane::commands {

// Taken by a body for a state its row names but whose type belongs to another area: the wrapper
// checks that a state is managed under the row's name and passes this placeholder; the body
// reaches that area through a port (install.hpp).
struct PortedState {};

namespace detail {

// A parameter that could not be read is rejected with an Error whose text is the whole rejection
// (a JSON string goes to the page).

// Reading support for one call; the texts and the payload lookup live in wrapper.cpp.
class CallReader {
public:
    CallReader(const CommandEntry& entry, framework::CommandInvocation& invocation, const CommandRegistry& registry)
        : entry_(entry), invocation_(invocation), registry_(registry) {}

    const CommandEntry& entry() const { return entry_; }
    framework::CommandInvocation& invocation() const { return invocation_; }
    const CommandRegistry& registry() const { return registry_; }

    // The value of JSON argument `key`; none when it is optional and absent or null.
    Result<std::optional<wire::SortedTapeSource>> json(std::string_view key, bool optional) const;
    Error invalid_args(std::string_view key, std::string_view reason) const;
    // "invalid args ...: " and the decoder's failure, or that failure alone when it is marked
    // kWholeRejection.
    Error invalid_args(std::string_view key, Error reason) const;
    Error state_not_managed(std::string_view key) const;

private:
    const CommandEntry& entry_;
    framework::CommandInvocation& invocation_;
    const CommandRegistry& registry_;
};

// Sends a rejection text as a JSON string.
void reject(framework::CommandInvocation& invocation, const Error& rejection);
// The reply of a body that threw: logged, then one internal error in the row's failure form.
void reply_internal_error(const CommandEntry& entry, framework::CommandInvocation& invocation, std::string_view what);
// The failure of a command whose body is not part of this build.
CommandFailure not_available(const CommandEntry& entry);
// The failure of a call that arrived once the application began to stop.
CommandFailure shutting_down(const CommandEntry& entry);
// "__CHANNEL__:<n>" (decimal u32, one optional leading '+'); otherwise the channel refusal text.
Result<std::uint32_t> channel_id(std::string_view text);

// ---- decoding one JSON argument ----

// A decoder's failure whose text is the whole rejection, not wrapped as "invalid args".
inline constexpr ErrorMark kWholeRejection{"whole rejection"};

template <class T>
struct ArgDecoder {
    static Result<T> decode(const wire::SortedTapeSource& s, const CallReader&) {
        Result<T> out(std::in_place);  // read in place: a large argument is not moved out
        if (auto r = wire::read_into(s, *out); !r) out = std::unexpected(std::move(r).error());
        return out;
    }
};

template <>
struct ArgDecoder<PageChannel> {
    static Result<PageChannel> decode(const wire::SortedTapeSource& s, const CallReader& call) {
        if (s.kind() != wire::Kind::String)
            return fail(wire::msg::invalid_type(wire::describe(s), "a string"));
        auto id = channel_id(s.str());
        if (!id) return std::unexpected(Error::marked(kWholeRejection, std::move(id).error()));
        return PageChannel(call.invocation().app(), call.invocation().window_label(), *id);
    }
};

template <FixedName N>
struct ArgDecoder<UnreadJson<N>> {
    static Result<UnreadJson<N>> decode(const wire::SortedTapeSource& s, const CallReader&) {
        if (s.kind() != wire::Kind::Object && s.kind() != wire::Kind::Array)
            return std::unexpected(
                Error(wire::msg::invalid_type(wire::describe(s), "struct " + std::string(N.view()))));
        return UnreadJson<N>{s.to_value()};
    }
};

// ---- parameter kinds ----

template <class P>
struct ParamKind {
    static constexpr bool context = false, state = false, json = false, optional = false;
};
template <>
struct ParamKind<AppParam> {
    static constexpr bool context = true, state = false, json = false, optional = false;
};
template <>
struct ParamKind<WebviewParam> : ParamKind<AppParam> {};
template <>
struct ParamKind<WindowParam> : ParamKind<AppParam> {};
template <>
struct ParamKind<StateParam> {
    static constexpr bool context = false, state = true, json = false, optional = false;
};
template <class T, class S>
struct ParamKind<JsonParam<T, S>> {
    static constexpr bool context = false, state = false, json = true, optional = false;
    using type = T;
};
template <class T, class S>
struct ParamKind<OptionalJsonParam<T, S>> {
    static constexpr bool context = false, state = false, json = true, optional = true;
    using type = T;
};

// Reads parameter I onwards, then hands every value read (in order) to `done`. A parameter that
// cannot be had rejects the call and stops. `states` turns a state parameter into its value.
template <std::size_t I, class Params, class States, class Done, class... V>
void read_params(const Params& params, const CallReader& call, States& states, Done& done, V&&... values) {
    if constexpr (I == std::tuple_size_v<Params>) {
        done(std::forward<V>(values)...);
    } else {
        const auto& p = std::get<I>(params);
        using K = ParamKind<std::remove_cvref_t<decltype(p)>>;
        if constexpr (K::context) {
            read_params<I + 1>(params, call, states, done, std::forward<V>(values)...);
        } else if constexpr (K::state) {
            auto object = states.template get<sizeof...(V)>(p, call);
            if (!object) return reject(call.invocation(), call.state_not_managed(p.key));
            read_params<I + 1>(params, call, states, done, std::forward<V>(values)..., std::move(*object));
        } else {
            using T = typename K::type;
            auto source = call.json(p.key, K::optional);
            if (!source) return reject(call.invocation(), source.error());
            if constexpr (K::optional) {
                std::optional<T> value;
                if (*source) {
                    auto decoded = ArgDecoder<T>::decode(**source, call);
                    if (!decoded)
                        return reject(call.invocation(), call.invalid_args(p.key, std::move(decoded).error()));
                    value.emplace(std::move(*decoded));
                }
                read_params<I + 1>(params, call, states, done, std::forward<V>(values)..., std::move(value));
            } else {
                auto decoded = ArgDecoder<T>::decode(**source, call);
                if (!decoded)
                    return reject(call.invocation(), call.invalid_args(p.key, std::move(decoded).error()));
                read_params<I + 1>(params, call, states, done, std::forward<V>(values)..., std::move(*decoded));
            }
        }
    }
}

// Runs `work` and turns anything it throws into one internal error reply.
template <class F>
void guarded(const CommandEntry& entry, framework::CommandInvocation& invocation, F&& work) {
    try {
        work();
    } catch (const std::exception& e) {
        reply_internal_error(entry, invocation, e.what());
    } catch (...) {
        reply_internal_error(entry, invocation, "unknown exception");
    }
}

// ---- the body's signature ----

template <class F>
struct BodySignature : BodySignature<decltype(&F::operator())> {};
template <class Ret, class... A>
struct BodySignature<Ret (*)(A...)> {
    using result = Ret;
    using args = std::tuple<A...>;
};
template <class Ret, class... A>
struct BodySignature<Ret(A...)> : BodySignature<Ret (*)(A...)> {};
template <class C, class Ret, class... A>
struct BodySignature<Ret (C::*)(A...) const> : BodySignature<Ret (*)(A...)> {};
template <class C, class Ret, class... A>
struct BodySignature<Ret (C::*)(A...)> : BodySignature<Ret (*)(A...)> {};

template <class T>
struct StateObject {
    using type = std::remove_cvref_t<T>;
    static constexpr bool shared = false;
};
template <class S>
struct StateObject<std::shared_ptr<S>> {
    using type = S;
    static constexpr bool shared = true;
};
template <class S>
struct StateObject<const std::shared_ptr<S>&> : StateObject<std::shared_ptr<S>> {};

// The body argument that value number J of the row (states and JSON arguments) binds to.
template <class Body, std::size_t J>
using BodyArg = std::tuple_element_t<J + 1, typename BodySignature<Body>::args>;

// Compile-time check of one row parameter against the body's parameter list; J counts the
// parameters before it that the body receives.
template <class Body, class P, std::size_t J>
constexpr bool param_matches() {
    using K = ParamKind<P>;
    if constexpr (K::context) {
        return true;
    } else {
        constexpr std::size_t arity = std::tuple_size_v<typename BodySignature<Body>::args>;
        if constexpr (J + 1 >= arity) {
            return false;
        } else if constexpr (K::state) {
            using A = BodyArg<Body, J>;
            return std::is_reference_v<A> || StateObject<std::remove_cvref_t<A>>::shared ||
                   std::is_same_v<std::remove_cvref_t<A>, PortedState>;
        } else {
            using Decoded = std::conditional_t<K::optional, std::optional<typename K::type>, typename K::type>;
            return std::is_same_v<std::remove_cvref_t<BodyArg<Body, J>>, Decoded>;
        }
    }
}

// How many of a row's parameters before position K the body receives.
template <class Params, std::size_t K>
constexpr std::size_t values_before() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
        return (std::size_t{0} + ... + (ParamKind<std::tuple_element_t<I, Params>>::context ? 0 : 1));
    }(std::make_index_sequence<K>{});
}

template <class Body, class Params, std::size_t... I>
constexpr bool params_match(std::index_sequence<I...>) {
    return (param_matches<Body, std::tuple_element_t<I, Params>, values_before<Params, I>()>() && ...);
}

template <class Params, std::size_t... I>
constexpr std::size_t value_count(std::index_sequence<I...>) {
    return (std::size_t{0} + ... + (ParamKind<std::tuple_element_t<I, Params>>::context ? 0 : 1));
}

// Looks up the state objects the body takes, typed by its parameters.
template <class Body>
struct TypedStates {
    template <std::size_t J>
    auto get(const StateParam& p, const CallReader& call) {
        using S = typename StateObject<std::remove_cvref_t<BodyArg<Body, J>>>::type;
        if constexpr (std::is_same_v<S, PortedState>) {
            if (!call.registry().state_present(p.type, call.invocation().state_registry()))
                return std::optional<PortedState>();
            return std::optional<PortedState>(PortedState{});
        } else {
        auto object = call.invocation().template state<S>();
        if (!object) return std::optional<std::shared_ptr<S>>();
        return std::optional<std::shared_ptr<S>>(std::move(object));
        }
    }
};

template <class A, class V>
decltype(auto) pass(V& value) {
    if constexpr (StateObject<std::remove_cvref_t<V>>::shared && !StateObject<std::remove_cvref_t<A>>::shared)
        return *value;  // a state object taken by reference
    else
        return std::move(value);
}

template <class Body, class... V, std::size_t... J>
auto call_body(Body& body, const CommandContext& context, std::index_sequence<J...>, V&... values) {
    return body(context, pass<BodyArg<Body, J>>(values)...);
}

template <class R>
void reply_result(framework::CommandInvocation& invocation, CommandResult<R> outcome) {
    if (!outcome) {
        invocation.reject_text(failure_text(outcome.error()));
    } else if constexpr (std::is_void_v<R>) {
        invocation.resolve_text("null");
    } else if constexpr (std::is_same_v<R, std::vector<std::uint8_t>>) {
        invocation.resolve_bytes(std::move(*outcome)); // a binary answer: the bytes as they are
    } else {
        invocation.resolve_text(result_text(*outcome));
    }
}

// Reads a JSON value as T and drops it: the check of one argument of a command without a body.
using ArgCheck = Result<> (*)(const wire::SortedTapeSource&, const CallReader&);
template <class T>
Result<> check_arg(const wire::SortedTapeSource& s, const CallReader& call) {
    auto decoded = ArgDecoder<T>::decode(s, call);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return {};
}

// One parameter of a command without a body, as its runner reads and checks it.
struct CheckedParam {
    enum class Source : std::uint8_t { Context, State, Json };
    Source source = Source::Context;
    bool optional = false;          // Json: absent or null is accepted
    std::string_view key;
    std::string_view state_type;    // State: the managed type's name
    ArgCheck check = nullptr;       // Json: none for a type that the area of its body reads
};

template <class P>
constexpr CheckedParam checked_param(const P& p) {
    using K = ParamKind<P>;
    if constexpr (K::context) {
        return {CheckedParam::Source::Context, false, p.key, {}, nullptr};
    } else if constexpr (K::state) {
        return {CheckedParam::Source::State, false, p.key, p.type, nullptr};
    } else if constexpr (read_by_body_area<typename K::type>) {
        return {CheckedParam::Source::Json, K::optional, p.key, {}, nullptr};
    } else {
        return {CheckedParam::Source::Json, K::optional, p.key, {}, &check_arg<typename K::type>};
    }
}

// A command without a body: its parameters are read and checked in order (one check per
// parameter type, not per row), then it answers that it is not available in this build.
CommandRegistry::Runner unavailable_runner(std::vector<CheckedParam> params);

template <class R, class... P>
CommandRegistry::Runner unavailable_runner(const CommandRow<R, P...>& row) {
    return std::apply([](const P&... p) { return unavailable_runner(std::vector<CheckedParam>{checked_param(p)...}); },
                      row.params);
}

// The runners of the rows that `Rows::visit(f)` hands to `f`, in that order, from one constant
// table of their parameters' checks.
template <class Rows>
void append_unavailable_runners(std::vector<CommandRegistry::Runner>& runners) {
    struct Counts {
        std::size_t rows = 0;
        std::size_t params = 0;
    };
    static constexpr Counts counts = [] {
        Counts out;
        Rows::visit([&](const auto& row) {
            ++out.rows;
            out.params += std::tuple_size_v<std::remove_cvref_t<decltype(row.params)>>;
        });
        return out;
    }();
    struct Table {
        std::array<std::size_t, counts.rows + 1> first{};  // row r's checks: [first[r], first[r + 1])
        std::array<CheckedParam, counts.params> params{};
    };
    static constexpr Table table = [] {
        Table out;
        std::size_t row_at = 0;
        std::size_t param_at = 0;
        Rows::visit([&](const auto& row) {
            out.first[row_at++] = param_at;
            std::apply([&](const auto&... p) { ((out.params[param_at++] = checked_param(p)), ...); }, row.params);
        });
        out.first[row_at] = param_at;
        return out;
    }();
    for (std::size_t r = 0; r < counts.rows; ++r)
        runners.push_back(unavailable_runner(
            std::vector<CheckedParam>(table.params.begin() + table.first[r], table.params.begin() + table.first[r + 1])));
}

} // namespace detail

template <class Row, class Body>
void CommandRegistry::add(const Row& row, Body body) {
    using Params = typename Row::params_type;
    using R = typename Row::result_type;
    using Sig = detail::BodySignature<Body>;
    using Args = typename Sig::args;
    constexpr auto indices = std::make_index_sequence<std::tuple_size_v<Params>>{};
    constexpr std::size_t values = detail::value_count<Params>(indices);

    static_assert(std::tuple_size_v<Args> >= 1 &&
                      std::is_same_v<std::tuple_element_t<0, Args>, const CommandContext&>,
                  "a command body takes `const CommandContext&` first");
    static_assert(std::tuple_size_v<Args> == values + 1,
                  "a command body takes one parameter per JSON argument and state object of its row");
    static_assert(detail::params_match<Body, Params>(indices),
                  "a command body's parameters must be its row's decoded argument types and state objects, in row order");
    static_assert(std::is_same_v<typename Sig::result, CommandResult<R>>,
                  "a command body returns CommandResult<its row's result type>");

    // Each state the body takes must be registered under the row's name for that C++ type.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        auto check = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
            using P = std::tuple_element_t<K, Params>;
            if constexpr (detail::ParamKind<P>::state) {
                using Obj = detail::StateObject<
                    std::remove_cvref_t<detail::BodyArg<Body, detail::values_before<Params, K>()>>>;
                if constexpr (!std::is_same_v<typename Obj::type, PortedState>)
                    check_state(row.name, std::get<K>(row.params).type, std::type_index(typeid(typename Obj::type)));
            }
        };
        (check(std::integral_constant<std::size_t, I>{}), ...);
        (void)check;  // rows without parameters
    }(indices);

    set_runner(row.name, row.thread, [params = row.params, body = std::move(body)](const CommandEntry& entry,
                                                                       framework::CommandInvocation& invocation,
                                                                       const CommandRegistry& registry) mutable {
        CommandContext context(entry.name, invocation, std::type_index(typeid(R)));
        try {
            detail::CallReader call(entry, invocation, registry);
            detail::TypedStates<Body> states;
            auto done = [&](auto&&... decoded) {
                auto outcome =
                    detail::call_body(body, context, std::make_index_sequence<sizeof...(decoded)>{}, decoded...);
                if (context.deferred()) return;  // answered through the deferred reply
                detail::reply_result<R>(invocation, std::move(outcome));
            };
            detail::read_params<0>(params, call, states, done);
        } catch (const std::exception& e) {
            if (!context.deferred()) detail::reply_internal_error(entry, invocation, e.what());
        } catch (...) {
            if (!context.deferred()) detail::reply_internal_error(entry, invocation, "unknown exception");
        }
    });
}

} // namespace merivane::commands
