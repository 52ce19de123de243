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

void TypeCatalogue::index(std::size_t position) {
    const CatalogueEntry& entry = entries_[position];
    auto at = static_cast<std::uint32_t>(position);
    by_identity_.put(identity_hash(entry.identity), at,
                     [&](std::uint32_t p) { return entries_[p].identity == entry.identity; });
    by_key_.put(key_hash(entry.key), at, [&](std::uint32_t p) { return entries_[p].key == entry.key; });
}

void TypeCatalogue::reindex() {
    by_identity_.clear();
    by_key_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) index(i);
}

std::uint32_t TypeCatalogue::position_of(std::string_view identity) const {
    return by_identity_.find(identity_hash(identity), [&](std::uint32_t p) { return entries_[p].identity == identity; });
}

const CatalogueEntry* TypeCatalogue::lookup(std::string_view identity, TypeKey key) const {
    std::uint32_t p = by_key_.find(key_hash(key), [&](std::uint32_t at) { return entries_[at].key == key; });
    if (p != SlotIndex::none && entries_[p].identity == identity) return &entries_[p];
    p = position_of(identity);
    return p == SlotIndex::none ? nullptr : &entries_[p];
}

bool TypeCatalogue::set_inline_mode(bool on) {
    bool before = inline_mode_;
    inline_mode_ = on;
    return before;
}

const NamedTypeDescription* TypeCatalogue::find(std::string_view identity) const {
    std::uint32_t p = position_of(identity);
    return p == SlotIndex::none ? nullptr : &entries_[p].named;
}

const CatalogueEntry* TypeCatalogue::registered(std::string_view identity, TypeKey key) const {
    const CatalogueEntry* entry = lookup(identity, key);
    return entry && entry->key == key ? entry : nullptr;
}

void TypeCatalogue::remove(std::string_view identity) {
    std::uint32_t p = position_of(identity);
    if (p == SlotIndex::none) return;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(p));
    reindex();
}

Result<TypeDescription> TypeCatalogue::register_and_reference(Registration reg, NamedOperation named,
                                                              InlineOperation inline_op) {
    std::string_view identity = reg.identity;
    TypeReference ref;
    if (const CatalogueEntry* found = lookup(identity, reg.key)) {
        if (found->key != reg.key) return fail(fmt::format("type identity {} names two different types", identity));
        ref.identity = found->shared_identity;
    } else {
        // A placeholder until the operation has filled the description.
        CatalogueEntry& entry = entries_.emplace_back();
        entry.identity = identity;
        entry.shared_identity = SharedText(identity);
        entry.key = reg.key;
        const std::size_t position = entries_.size() - 1;
        index(position);
        ref.identity = entry.shared_identity;

        // The operation may register further types, so it fills a copy, not the stored slot.
        NamedTypeDescription filling;
        if (reg.location) filling.location = *reg.location;
        bool mode = set_inline_mode(false);
        Result<void> done = named(*this, filling);
        set_inline_mode(mode);
        if (!done) {
            remove(identity);
            return std::unexpected(Error::wrap(fmt::format("failed to describe {}", identity), done.error()));
        }
        // A failed nested registration erased a later entry: this one may have moved in memory,
        // but its position is unchanged.
        auto& slot = entries_[position];
        slot.named = std::move(filling);
        slot.placeholder = false;
    }

    if (reg.inline_requested || inline_mode_) {
        bool recursive = std::any_of(chain_.begin(), chain_.end(), [&](const ChainLink& link) {
            return link.identity == identity && *link.arguments == reg.arguments;
        });
        if (recursive) {
            ref.form = ReferenceForm::Recursive;
            ref.arguments = std::move(reg.arguments);
            return TypeDescription::referring(std::move(ref));
        }
        chain_.push_back({identity, &reg.arguments});
        Result<TypeDescription> structure = inline_op(*this);
        chain_.pop_back();
        ref.arguments = std::move(reg.arguments);
        ref.form = ReferenceForm::Inline;
        ref.structure.push_back(TRY(std::move(structure)));
        return TypeDescription::referring(std::move(ref));
    }

    ref.arguments = std::move(reg.arguments);
    return TypeDescription::referring(std::move(ref));
}

} // namespace merivane::catalogue
