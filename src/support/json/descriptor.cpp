#include "support/json/descriptor.hpp"
#include "support/ascii.hpp"

#include <cctype>
#include <mutex>

namespace merivane::wire {
namespace {

// Splits a declared name into lower-case words: snake_case fields at '_', PascalCase variants
// before each upper-case letter.
std::vector<std::string> words(std::string_view declared, bool is_variant) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : declared) {
        bool upper = std::isupper(static_cast<unsigned char>(c));
        if (c == '_' || (is_variant && upper && !cur.empty())) {
            if (!cur.empty()) out.push_back(std::move(cur));
            cur.clear();
            if (c == '_') continue;
        }
        cur += ascii::to_lower(c);
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

} // namespace

std::string apply_rename(std::string_view declared, Rename rule, bool is_variant) {
    if (rule == Rename::None) return std::string(declared);
    auto ws = words(declared, is_variant);
    std::string out;
    for (std::size_t i = 0; i < ws.size(); ++i) {
        std::string w = ws[i];
        switch (rule) {
        case Rename::CamelCase:
            if (i > 0 && !w.empty()) w[0] = ascii::to_upper(w[0]);
            break;
        case Rename::SnakeCase:
            if (i > 0) out += '_';
            break;
        case Rename::KebabCase:
            if (i > 0) out += '-';
            break;
        default: break;
        }
        out += w;
    }
    return out;
}

NameTable build_names(std::span<const KeySpelling> keys, Rename rule, bool is_variant) {
    NameTable t;
    t.wire.reserve(keys.size());
    t.declared.reserve(keys.size());
    t.accepted.reserve(keys.size());
    for (const KeySpelling& k : keys) {
        std::string w = k.wire.empty() ? apply_rename(k.name, rule, is_variant) : std::string(k.wire);
        t.declared.emplace_back(k.name);
        std::vector<std::string> acc{w};
        for (auto a : k.aliases)
            if (!a.empty()) acc.emplace_back(a);
        t.accepted.push_back(std::move(acc));
        t.wire.push_back(std::move(w));
    }
    return t;
}

const NameTable& build_slot(const NameSlot& slot) {
    std::call_once(slot.built, [&] {
        slot.table.store(new NameTable(build_names(slot.keys, slot.rule, slot.is_variant)), std::memory_order_release);
    });
    return *slot.table.load(std::memory_order_acquire);
}

} // namespace merivane::wire
