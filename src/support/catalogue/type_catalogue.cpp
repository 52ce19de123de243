#include "support/catalogue/type_catalogue.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace merivane::catalogue {

// The index views the entries' identities, so a copy or a move indexes its own entries. The
// chain lives only during a registering call and is not carried over.
TypeCatalogue::TypeCatalogue(const TypeCatalogue& other) : entries_(other.entries_), inline_mode_(other.inline_mode_) {
    reindex();
}

TypeCatalogue::TypeCatalogue(TypeCatalogue&& other)
    : entries_(std::move(other.entries_)), inline_mode_(other.inline_mode_) {
    reindex();
    other.index_.clear();
    other.by_key_.clear();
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
        other.index_.clear();
        other.by_key_.clear();
    }
    return *this;
}

void TypeCatalogue::reindex() {
    index_.clear();
    by_key_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        index_.emplace(entries_[i].identity, i);
        by_key_.insert_or_assign(entries_[i].key, i);
    }
}

const CatalogueEntry* TypeCatalogue::lookup(std::string_view identity, TypeKey key) const {
    if (auto by_key = by_key_.find(key); by_key != by_key_.end()) {
        const CatalogueEntry& entry = entries_[by_key->second];
        if (entry.identity == identity) return &entry;
    }
    auto it = index_.find(identity);
    return it == index_.end() ? nullptr : &entries_[it->second];
}

bool TypeCatalogue::set_inline_mode(bool on) {
    bool before = inline_mode_;
    inline_mode_ = on;
    return before;
}

const NamedTypeDescription* TypeCatalogue::find(std::string_view identity) const {
    auto it = index_.find(identity);
    return it == index_.end() ? nullptr : &entries_[it->second].named;
}

const CatalogueEntry* TypeCatalogue::registered(std::string_view identity, TypeKey key) const {
    const CatalogueEntry* entry = lookup(identity, key);
    return entry && entry->key == key ? entry : nullptr;
}

void TypeCatalogue::remove(std::string_view identity) {
    auto it = index_.find(identity);
    if (it == index_.end()) return;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(it->second));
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
        index_.emplace(entry.identity, entries_.size() - 1);
        by_key_.insert_or_assign(reg.key, entries_.size() - 1);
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
        // A failed nested registration may have moved the entries: find the slot again.
        auto& slot = entries_[index_.find(identity)->second];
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
