#pragma once

#include "support/json/codec.hpp"
#include "support/json/describe.hpp"

// The whole codec of a described type, its description included: what the .cpp beside a record
// header instantiates once, for the types its header declares `extern` (MERIVANE_DESCRIBE):
//
//   MERIVANE_WIRE_INSTANTIATE(types::Point, types::Shape)

#define MERIVANE_WIRE_INSTANTIATE_ONE(Type) template struct ::merivane::wire::Codec<Type>;

#define MERIVANE_WIRE_EXPAND(...) __VA_ARGS__
#define MERIVANE_WIRE_FOR_EACH(m, ...) __VA_OPT__(MERIVANE_WIRE_EXPAND4(MERIVANE_WIRE_FOR_EACH_STEP(m, __VA_ARGS__)))
#define MERIVANE_WIRE_EXPAND4(...) MERIVANE_WIRE_EXPAND3(MERIVANE_WIRE_EXPAND3(MERIVANE_WIRE_EXPAND3(MERIVANE_WIRE_EXPAND3(__VA_ARGS__))))
#define MERIVANE_WIRE_EXPAND3(...) MERIVANE_WIRE_EXPAND2(MERIVANE_WIRE_EXPAND2(MERIVANE_WIRE_EXPAND2(MERIVANE_WIRE_EXPAND2(__VA_ARGS__))))
#define MERIVANE_WIRE_EXPAND2(...) MERIVANE_WIRE_EXPAND1(MERIVANE_WIRE_EXPAND1(MERIVANE_WIRE_EXPAND1(MERIVANE_WIRE_EXPAND1(__VA_ARGS__))))
#define MERIVANE_WIRE_EXPAND1(...) __VA_ARGS__
#define MERIVANE_WIRE_FOR_EACH_STEP(m, first, ...) m(first) __VA_OPT__(MERIVANE_WIRE_FOR_EACH_AGAIN MERIVANE_WIRE_PARENS(m, __VA_ARGS__))
#define MERIVANE_WIRE_PARENS ()
#define MERIVANE_WIRE_FOR_EACH_AGAIN() MERIVANE_WIRE_FOR_EACH_STEP

// Instantiates the codecs of the listed described types (up to 256 per use), at global scope or in
// namespace merivane::wire.
#define MERIVANE_WIRE_INSTANTIATE(...) MERIVANE_WIRE_FOR_EACH(MERIVANE_WIRE_INSTANTIATE_ONE, __VA_ARGS__)
