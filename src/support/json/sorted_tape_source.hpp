#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/messages.hpp"
#include "support/json/reader.hpp"
#include "support/json/source.hpp"
#include "support/json/tape.hpp"
#include "support/result.hpp"

// A parsed text read as if it were a JsonValue: an object's members are visited in ascending byte
// order of their keys, a repeated key keeps only its later value, and failure texts carry no
// position. Readers over it give exactly the texts they give over a ValueSource of the same text,
// without building the tree.
namespace merivane::wire {

class SortedTapeSource {
public:
    SortedTapeSource(const Tape& tape, std::uint32_t index, bool set_aside = false)
        : tape_(&tape), index_(index), set_aside_(set_aside) {}

    static constexpr bool kFromText = false;
    bool set_aside() const { return set_aside_; }
    SortedTapeSource aside() const { return SortedTapeSource(*tape_, index_, true); }

    const Tape& tape() const { return *tape_; }
    std::uint32_t index() const { return index_; }
    const TapeNode& node() const { return tape_->nodes()[index_]; }
    Kind kind() const { return node().kind; }
    bool boolean() const { return node().flag; }
    std::uint64_t u64() const { return node().u; }
    std::int64_t i64() const { return node().i; }
    double f64() const { return node().f; }
    [[gnu::always_inline]] std::string_view str() const { return tape_->string_at(node()); }
    // Members once each for an object (a repeated key counts once), elements for an array.
    std::size_t length() const;
    bool has_invalid() const { return node().kind == Kind::Invalid || (node().flag && is_container()); }
    JsonValue to_value() const { return tape_->to_value(index_); }

    Error at_value(std::string message) const { return Error(std::move(message)); }
    Error at_end(std::string message) const { return Error(std::move(message)); }
    Error at_start(std::string message) const { return Error(std::move(message)); }
    // Only a text that failed to parse has an Invalid node; the frame parser refuses such texts.
    Error syntax() const { return Error(std::string(msg::expected_value)); }

    // The value of member `key` of an object, the later one when the key repeats; none for a
    // missing key or a value that is not an object.
    std::optional<SortedTapeSource> member(std::string_view key) const {
        if (kind() != Kind::Object) return std::nullopt;
        std::optional<SortedTapeSource> found;
        const auto& nodes = tape_->nodes();
        for (std::uint32_t i = index_ + 1; i < node().next;) {
            const TapeNode& k = nodes[i];
            if (k.kind == Kind::Invalid || k.next >= node().next) break;
            if (same_key(tape_->string_at(k), key)) found.emplace(*tape_, k.next, set_aside_);
            i = nodes[k.next].next;
        }
        return found;
    }

    struct Member {
        std::string_view key;
        std::uint32_t value;
    };
    class Members;
    // An object's members sorted by key bytes, each key once with its later value.
    Members members() const;

    using Elements = TapeElements<SortedTapeSource>;
    struct Entry;
    class Entries;
    Elements elements(std::size_t skip = 0) const;
    Entries entries() const;

private:
    bool is_container() const { return node().kind == Kind::Array || node().kind == Kind::Object; }

    const Tape* tape_;
    std::uint32_t index_;
    bool set_aside_;
};


// Sorted members. An object of up to `kInPlace` entries, as nearly every argument object is, is
// sorted in place as its members are added (they mostly come in order or few); a larger one is
// gathered on the heap and sorted once.
class SortedTapeSource::Members {
public:
    static constexpr std::size_t kInPlace = 16;

    // The members of the object at `index`.
    Members(const Tape& tape, std::uint32_t index) {
        const auto nodes = tape.nodes();
        const TapeNode& object = nodes[index];
        std::uint32_t i = index + 1;
        if (object.count <= kInPlace) {
            for (; i < object.next; i = nodes[nodes[i].next].next) {
                const TapeNode& k = nodes[i];
                if (k.kind == Kind::Invalid || k.next >= object.next) return;
                if (size_ == kInPlace) break;  // more than counted: the rest are gathered on the heap
                insert(slot(tape, k));
            }
            if (i >= object.next) return;
            heap_.assign(in_place_, in_place_ + size_);
        } else {
            heap_.reserve(object.count);
        }
        for (; i < object.next; i = nodes[nodes[i].next].next) {
            const TapeNode& k = nodes[i];
            if (k.kind == Kind::Invalid || k.next >= object.next) break;
            heap_.push_back(slot(tape, k));
        }
        finish();
    }
    std::size_t size() const { return size_; }
    Member operator[](std::size_t i) const {
        const Slot& m = heap_.capacity() ? heap_[i] : in_place_[i];
        return {m.key(), m.value};
    }

private:
    // A member as held here: its key's bytes, their count, and the value's node.
    struct Slot {
        const char* bytes;
        std::uint32_t size;
        std::uint32_t value;
        std::string_view key() const { return {bytes, size}; }
    };

    [[gnu::always_inline]] static Slot slot(const Tape& tape, const TapeNode& key) {
        const std::string_view text = tape.string_at(key);
        return {text.data(), static_cast<std::uint32_t>(text.size()), key.next};
    }
    // Adds the next member in text order to those in place: past every member with a greater key;
    // a repeated key takes the later value.
    [[gnu::always_inline]] void insert(const Slot& m) {
        std::size_t at = size_;
        int order = 1;
        while (at > 0 && (order = key_bytes_order(m.key(), in_place_[at - 1].key())) < 0) --at;
        if (at > 0 && order == 0) {
            in_place_[at - 1].value = m.value;
            return;
        }
        for (std::size_t i = size_; i > at; --i) in_place_[i] = in_place_[i - 1];
        in_place_[at] = m;
        ++size_;
    }
    // Sorts what was gathered on the heap (stable: among equal keys the later one in the text is
    // last) and keeps the last of each key.
    void finish() {
        std::stable_sort(heap_.begin(), heap_.end(), [](const Slot& a, const Slot& b) { return a.key() < b.key(); });
        std::size_t kept = 0;
        for (std::size_t i = 0; i < heap_.size(); ++i)
            if (i + 1 == heap_.size() || heap_[i + 1].key() != heap_[i].key()) heap_[kept++] = heap_[i];
        heap_.resize(kept);
        size_ = kept;
    }

    std::size_t size_ = 0;
    Slot in_place_[kInPlace];  // the first `size_` are set; the others left unwritten
    std::vector<Slot> heap_;
};

inline SortedTapeSource::Members SortedTapeSource::members() const { return Members(*tape_, index_); }
inline std::size_t SortedTapeSource::length() const {
    if (kind() == Kind::Object) return members().size();
    return node().count;
}

struct SortedTapeSource::Entry {
    std::string_view key;
    SortedTapeSource value;
    bool invalid() const { return false; }
    Error at_key(std::string message) const { return Error(std::move(message)); }
};
class SortedTapeSource::Entries {
public:
    Entries(const Tape& tape, std::uint32_t object, bool set_aside)
        : tape_(&tape), members_(tape, object), set_aside_(set_aside) {}
    [[gnu::always_inline]] std::optional<Entry> next() {
        if (pos_ >= members_.size()) return std::nullopt;
        const Member m = members_[pos_++];
        return Entry{m.key, SortedTapeSource(*tape_, m.value, set_aside_)};
    }

private:
    const Tape* tape_;
    Members members_;
    std::size_t pos_ = 0;
    bool set_aside_;
};

inline SortedTapeSource::Elements SortedTapeSource::elements(std::size_t skip) const {
    Elements it(*tape_, index_ + 1, node().next, set_aside_);
    for (std::size_t i = 0; i < skip; ++i) it.next();
    return it;
}
inline SortedTapeSource::Entries SortedTapeSource::entries() const { return Entries(*tape_, index_, set_aside_); }

} // namespace merivane::wire

// Readers over a sorted tape run the record and enum loops compiled once, in sorted_tape_source.cpp.
namespace merivane::wire::detail {
MERIVANE_WIRE_RECORD_LOOPS(extern, SortedTapeSource)
MERIVANE_WIRE_ENUM_LOOPS(extern, SortedTapeSource)
extern template Result<std::size_t> read_variant_name_in<SortedTapeSource>(const SortedTapeSource&, const NameTable&,
                                                                           bool);
} // namespace merivane::wire::detail
