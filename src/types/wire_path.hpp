#pragma once

#include <filesystem>

#include "support/json/wire.hpp"

// A file-system path on the wire: any JSON string, taken unchanged as the path (neither checked
// for being absolute nor normalised); every other kind, null included, is refused as "path
// string". Written back as the same text. Described as the catalogue's path type.
namespace merivane::wire {

template <>
struct ValueReader<std::filesystem::path> {
    template <class S>
    static Result<void> read(const S& s, std::filesystem::path& out) {
        if (s.kind() != Kind::String) return type_error(s, "path string");
        out = std::filesystem::path(std::string(s.str()));
        return {};
    }
};

template <>
struct ValueWriter<std::filesystem::path> {
    template <class K>
    static void write(K& sink, const std::filesystem::path& v) {
        sink.string(v.native());
    }
};

} // namespace merivane::wire
