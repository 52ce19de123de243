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
    std::string_view str() const { return tape_->string_at(node()); }
    // Members once each for an object (a repeated key counts once), elements for an array.
    std::size_t length() const {
        if (kind() == Kind::Object) return members().size();
        return node().count;
    }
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
            if (tape_->string_at(k) == key) found.emplace(*tape_, k.next, set_aside_);
            i = nodes[k.next].next;
        }
        return found;
    }

    struct Member {
        std::string_view key;
        std::uint32_t value;
    };
    // An object's members sorted by key bytes, each key once with its later value.
    std::vector<Member> members() const {
        std::vector<Member> out;
        const auto& nodes = tape_->nodes();
        for (std::uint32_t i = index_ + 1; i < node().next;) {
            const TapeNode& k = nodes[i];
            if (k.kind == Kind::Invalid || k.next >= node().next) break;
            out.push_back({tape_->string_at(k), k.next});
            i = nodes[k.next].next;
        }
        std::stable_sort(out.begin(), out.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
        // Among equal keys the later one in the text is last after the stable sort: keep it.
        std::vector<Member> unique;
        unique.reserve(out.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            if (i + 1 == out.size() || out[i + 1].key != out[i].key) unique.push_back(out[i]);
        return unique;
    }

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


struct SortedTapeSource::Entry {
    std::string_view key;
    SortedTapeSource value;
    bool invalid() const { return false; }
    Error at_key(std::string message) const { return Error(std::move(message)); }
};
class SortedTapeSource::Entries {
public:
    Entries(const Tape& tape, std::vector<Member> members, bool set_aside)
        : tape_(&tape), members_(std::move(members)), set_aside_(set_aside) {}
    std::optional<Entry> next() {
        if (pos_ >= members_.size()) return std::nullopt;
        const Member& m = members_[pos_++];
        return Entry{m.key, SortedTapeSource(*tape_, m.value, set_aside_)};
    }

private:
    const Tape* tape_;
    std::vector<Member> members_;
    std::size_t pos_ = 0;
    bool set_aside_;
};

inline SortedTapeSource::Elements SortedTapeSource::elements(std::size_t skip) const {
    Elements it(*tape_, index_ + 1, node().next, set_aside_);
    for (std::size_t i = 0; i < skip; ++i) it.next();
    return it;
}
inline SortedTapeSource::Entries SortedTapeSource::entries() const { return Entries(*tape_, members(), set_aside_); }

} // namespace merivane::wire

// Readers over a sorted tape run the record and enum loops compiled once, in sorted_tape_source.cpp.
namespace merivane::wire::detail {
MERIVANE_WIRE_RECORD_LOOPS(extern, SortedTapeSource)
MERIVANE_WIRE_ENUM_LOOPS(extern, SortedTapeSource)
extern template Result<std::size_t> read_variant_name_in<SortedTapeSource>(const SortedTapeSource&, const NameTable&,
                                                                           bool);
} // namespace merivane::wire::detail
