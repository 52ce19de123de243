#include "support/catalogue/type_catalogue.hpp"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

namespace merivane::catalogue {

namespace {

std::size_t identity_hash(std::string_view identity) { return std::hash<std::string_view>{}(identity); }

std::size_t key_hash(TypeKey key) {
    // Keys are addresses of one-byte variables: spread their low bits.
    auto h = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
}

} // namespace

// The indexes hold positions only, but the chain lives only during a registering call and is not
// carried over; a moved-from catalogue is left empty.
TypeCatalogue::TypeCatalogue(const TypeCatalogue& other) : entries_(other.entries_), inline_mode_(other.inline_mode_) {
    reindex();
}

TypeCatalogue::TypeCatalogue(TypeCatalogue&& other)
    : entries_(std::move(other.entries_)), inline_mode_(other.inline_mode_) {
    reindex();
    other.entries_.clear();
    other.reindex();
}

TypeCatalogue& TypeCatalogue::operator=(const TypeCatalogue& other) {
    if (this != &other) {
        entries_ = other.entries_;
        inline_mode_ = other.inline_mode_;
        reindex();
    }
    return *this;
}

TypeCatalogue& TypeCatalogue::operator=(TypeCatalogue&& other) {
    if (this != &other) {
        entries_ = std::move(other.entries_);
        inline_mode_ = other.inline_mode_;
        reindex();
        other.entries_.clear();
        other.reindex();
    }
    return *this;
}

void TypeCatalogue::index(std::size_t position, std::size_t hash) {
    const CatalogueEntry& entry = entries_[position];
    auto at = static_cast<std::uint32_t>(position);
    by_identity_.put(hash, at,
                     [&](std::uint32_t p) { return entries_[p].identity == entry.identity; });
    by_key_.put(key_hash(entry.key), at, [&](std::uint32_t p) { return entries_[p].key == entry.key; });
}

void TypeCatalogue::reindex() {
    by_identity_.clear();
    by_key_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) index(i, identity_hash(entries_[i].identity));
}

std::uint32_t TypeCatalogue::position_of(std::string_view identity, std::size_t hash) const {
    return by_identity_.find(hash, [&](std::uint32_t p) { return entries_[p].identity == identity; });
}

const CatalogueEntry* TypeCatalogue::lookup(std::string_view identity, TypeKey key) const {
    std::uint32_t p = by_key_.find(key_hash(key), [&](std::uint32_t at) { return entries_[at].key == key; });
    if (p != SlotIndex::none && entries_[p].identity == identity) return &entries_[p];
    p = position_of(identity, identity_hash(identity));
    return p == SlotIndex::none ? nullptr : &entries_[p];
}

bool TypeCatalogue::set_inline_mode(bool on) {
    bool before = inline_mode_;
    inline_mode_ = on;
    return before;
}

const NamedTypeDescription* TypeCatalogue::find(std::string_view identity) const {
    std::uint32_t p = position_of(identity, identity_hash(identity));
    return p == SlotIndex::none ? nullptr : &entries_[p].named;
}

const CatalogueEntry* TypeCatalogue::registered(std::string_view identity, TypeKey key) const {
    const CatalogueEntry* entry = lookup(identity, key);
    return entry && entry->key == key ? entry : nullptr;
}

void TypeCatalogue::remove(std::string_view identity) {
    std::uint32_t p = position_of(identity, identity_hash(identity));
    if (p == SlotIndex::none) return;
    entries_.erase(p);
    reindex();
}

Result<TypeDescription> TypeCatalogue::register_and_reference(Registration reg, NamedOperation named,
                                                              InlineOperation inline_op) {
    // Built in place and returned as the one object every path returns, so that it is never
    // moved: a description is large, and most calls return a reference at once.
    Result<TypeDescription> out(std::in_place);
    if (Result<void> done = refer(reg, named, inline_op, *out); !done) out = std::unexpected(std::move(done).error());
    return out;
}

Result<void> TypeCatalogue::refer(Registration& reg, NamedOperation named, InlineOperation inline_op,
                                  TypeDescription& out) {
    std::string_view identity = reg.identity;
    out.kind = Kind::Reference;
    TypeReference& ref = out.reference;

    bool registered_now = false;
    std::uint32_t p = by_key_.find(key_hash(reg.key), [&](std::uint32_t at) { return entries_[at].key == reg.key; });
    if (p == SlotIndex::none || entries_[p].identity != identity) {
        const std::size_t hash = identity_hash(identity);
        p = position_of(identity, hash);
        if (p == SlotIndex::none) {
            p = static_cast<std::uint32_t>(entries_.size());
            // A placeholder until the operation has filled the description.
            CatalogueEntry& entry = entries_.emplace_back();
            entry.identity = reg.identity_is_static ? SharedText::fixed(identity) : SharedText(identity);
            entry.key = reg.key;
            index(p, hash);
            ref.identity = entry.identity;

            // Filled in its slot: later registrations only append, and a failed one erases only
            // itself, which comes after this entry, so the slot stays where it is.
            if (reg.location) entry.named.location = *reg.location;
            bool mode = set_inline_mode(false);
            Result<void> done = named(*this, entry.named);
            set_inline_mode(mode);
            if (!done) {
                remove(identity);
                return std::unexpected(Error::wrap(fmt::format("failed to describe {}", identity), done.error()));
            }
            entry.placeholder = false;
            registered_now = true;
        }
    }
    if (!registered_now) {
        const CatalogueEntry& found = entries_[p];
        if (found.key != reg.key) return fail(fmt::format("type identity {} names two different types", identity));
        ref.identity = found.identity;
    }

    if (reg.inline_requested || inline_mode_) {
        bool recursive = std::any_of(chain_.begin(), chain_.end(), [&](const ChainLink& link) {
            return link.identity == identity && *link.arguments == reg.arguments;
        });
        if (recursive) {
            ref.form = ReferenceForm::Recursive;
            ref.arguments = std::move(reg.arguments);
            return {};
        }
        chain_.push_back({identity, &reg.arguments});
        Result<TypeDescription> structure = inline_op(*this);
        chain_.pop_back();
        ref.arguments = std::move(reg.arguments);
        ref.form = ReferenceForm::Inline;
        if (!structure) return std::unexpected(std::move(structure).error());
        ref.structure.push_back(std::move(*structure));
        return {};
    }

    ref.arguments = std::move(reg.arguments);
    return {};
}

} // namespace merivane::catalogue
