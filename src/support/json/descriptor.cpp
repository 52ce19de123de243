/*
 * Turns declared field and variant names into wire names and builds the tables that look them up.
 * On a slot's first use, build_slot calls build_names, which spells each key through apply_rename
 * and then has index_names sort every accepted name. NameTable::find reads only that index, so a
 * later change to `accepted` needs index_names again.
 */
#include "support/json/descriptor.hpp"
#include "support/ascii.hpp"

#include <algorithm>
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
        // Each capital starts a word in a variant, so "NotFound" gives "not", "found" but
        // "IOError" gives "i", "o", "error"; doubled or leading underscores add no empty words.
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
        // LowerCase joins the words with nothing between them: "NotFound" becomes "notfound".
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
        // Unused slots of the fixed alias array are empty and must not become accepted keys.
        for (auto a : k.aliases)
            if (!a.empty()) acc.emplace_back(a);
        t.accepted.push_back(std::move(acc));
        t.wire.push_back(std::move(w));
    }
    index_names(t);
    return t;
}

void index_names(NameTable& table) {
    table.pool.clear();
    table.index.clear();
    for (std::size_t entry = 0; entry < table.accepted.size(); ++entry) {
        for (const auto& name : table.accepted[entry]) {
            // Offsets are stored rather than views, because appending to the pool may reallocate
            // it.
            table.index.push_back({static_cast<std::uint32_t>(table.pool.size()), static_cast<std::uint32_t>(name.size()),
                                   static_cast<std::uint32_t>(entry)});
            table.pool += name;
        }
    }
    const auto& pool = table.pool;
    // The scan in find stops at the first longer name, so length must sort first; the entry
    // tie-break lets the earliest declared entry win a shared name.
    std::sort(table.index.begin(), table.index.end(), [&](const NameTable::Accepted& a, const NameTable::Accepted& b) {
        if (a.size != b.size) return a.size < b.size;
        if (const auto order = a.text(pool).compare(b.text(pool)); order != 0) return order < 0;
        return a.entry < b.entry;
    });
}

const NameTable& build_slot(const NameSlot& slot) {
    std::call_once(slot.built, [&] {
        // The release store pairs with the acquire load in names_in, which skips call_once once
        // the pointer is set.
        slot.table.store(new NameTable(build_names(slot.keys, slot.rule, slot.is_variant)), std::memory_order_release);
    });
    return *slot.table.load(std::memory_order_acquire);
}

} // namespace merivane::wire
