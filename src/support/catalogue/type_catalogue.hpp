#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/catalogue/function_ref.hpp"
#include "support/catalogue/slot_index.hpp"
#include "support/catalogue/stable_list.hpp"
#include "support/catalogue/type_description.hpp"
#include "support/result.hpp"

// The registry of named types for the pages' typed bindings: one entry per type identity, in the
// order of registration, never two, never removed once complete. Descriptions are built by the
// operations passed to register_and_reference (see wire::describe<T>() and builtins.hpp).
//
// Not thread-safe: one builder owns it and passes it by reference to every description call.
namespace merivane::catalogue {

// Tells C++ types apart: the address of a variable unique to the type (type_key<T>()).
using TypeKey = const void*;
template <class T>
inline constexpr char type_key_tag = 0;
template <class T>
constexpr TypeKey type_key() {
    return &type_key_tag<T>;
}

struct CatalogueEntry {
    SharedText identity;  // every reference to the entry holds this text
    TypeKey key = nullptr;
    NamedTypeDescription named;
    bool placeholder = true;
};

// Fills the entry's name, module, doc, generic parameters and structure.
using NamedOperation = FunctionRef<Result<void>(class TypeCatalogue&, NamedTypeDescription&)>;
// Builds the type's structure with its generic arguments in place.
using InlineOperation = FunctionRef<Result<TypeDescription>(class TypeCatalogue&)>;

struct Registration {
    std::string_view identity;
    TypeKey key = nullptr;  // two different keys under one identity are refused
    std::vector<GenericArgument> arguments;
    bool inline_requested = false;
    const Location* location = nullptr;  // read only on first registration; none: empty
    // The identity text has static storage: the entry refers to it instead of copying it.
    bool identity_is_static = false;
};

class TypeCatalogue {
public:
    TypeCatalogue() = default;
    TypeCatalogue(const TypeCatalogue& other);
    TypeCatalogue(TypeCatalogue&& other);
    TypeCatalogue& operator=(const TypeCatalogue& other);
    TypeCatalogue& operator=(TypeCatalogue&& other);
    ~TypeCatalogue() = default;

    // Registers the type on first sight (a placeholder first, so a type that contains itself
    // registers once), then refers to it: inline while inline mode is set or when requested
    // (recursive when the same identity and arguments are already being inlined), else plain.
    // A failing named operation leaves no entry behind and restores inline mode.
    Result<TypeDescription> register_and_reference(Registration reg, NamedOperation named, InlineOperation inline_op);

    // The entry of `identity` when it is registered under `key`, complete or not; else null.
    const CatalogueEntry* registered(std::string_view identity, TypeKey key) const;

    // While set, every reference made is inline. Returns the previous value.
    bool set_inline_mode(bool on);
    bool inline_mode() const { return inline_mode_; }

    // In registration order.
    const StableList<CatalogueEntry>& entries() const { return entries_; }
    const NamedTypeDescription* find(std::string_view identity) const;
    std::size_t size() const { return entries_.size(); }

private:
    // Points into the registering call's own Registration, which outlives the link.
    struct ChainLink {
        std::string_view identity;
        const std::vector<GenericArgument>* arguments;
    };

    StableList<CatalogueEntry> entries_;  // grows without moving what it holds
    // Positions in entries_ by identity, and by type key: the entry last registered under the key,
    // so that a repeated reference finds its entry without hashing the identity text.
    SlotIndex by_identity_;
    SlotIndex by_key_;
    bool inline_mode_ = false;
    std::vector<ChainLink> chain_;

    // register_and_reference's work, writing the reference into `out`.
    Result<void> refer(Registration& reg, NamedOperation named, InlineOperation inline_op, TypeDescription& out);
    void remove(std::string_view identity);
    void reindex();
    void index(std::size_t position, std::size_t hash);
    std::uint32_t position_of(std::string_view identity, std::size_t hash) const;
    // The entry of `identity` (found through `key` first), or null.
    const CatalogueEntry* lookup(std::string_view identity, TypeKey key) const;
};

} // namespace merivane::catalogue
