#pragma once

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace merivane::catalogue {

// A sequence in fixed-size chunks: appending never moves an element, so references to elements
// stay valid while more are added; erasing moves only the elements after the erased one. One
// allocation per chunk, not per element. Not thread-safe.
template <class T, std::size_t ChunkSize = 32>
class StableList {
    using Chunk = std::vector<T>;  // capacity ChunkSize from its creation, never exceeded

public:
    template <bool Const>
    class Iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const T*, T*>;
        using reference = std::conditional_t<Const, const T&, T&>;
        using List = std::conditional_t<Const, const StableList, StableList>;

        Iterator() = default;
        Iterator(List* list, std::size_t at) : list_(list), at_(at) {}
        reference operator*() const { return (*list_)[at_]; }
        pointer operator->() const { return &(*list_)[at_]; }
        reference operator[](difference_type n) const { return (*list_)[at_ + n]; }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++at_;
            return before;
        }
        Iterator& operator--() {
            --at_;
            return *this;
        }
        Iterator operator--(int) {
            Iterator before = *this;
            --at_;
            return before;
        }
        Iterator& operator+=(difference_type n) {
            at_ += n;
            return *this;
        }
        Iterator& operator-=(difference_type n) {
            at_ -= n;
            return *this;
        }
        friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) {
            return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }
        friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.at_ <=> b.at_; }

    private:
        List* list_ = nullptr;
        std::size_t at_ = 0;
    };
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;
    using value_type = T;

    StableList() = default;
    StableList(const StableList& other) {
        for (const T& item : other) emplace_back(item);
    }
    StableList(StableList&& other) noexcept : chunks_(std::move(other.chunks_)), size_(std::exchange(other.size_, 0)) {}
    StableList& operator=(const StableList& other) {
        if (this != &other) {
            clear();
            for (const T& item : other) emplace_back(item);
        }
        return *this;
    }
    StableList& operator=(StableList&& other) noexcept {
        chunks_ = std::move(other.chunks_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }

    template <class... A>
    T& emplace_back(A&&... args) {
        if (chunks_.empty() || chunks_.back().size() == ChunkSize) chunks_.emplace_back().reserve(ChunkSize);
        ++size_;
        return chunks_.back().emplace_back(std::forward<A>(args)...);
    }

    // Moves every later element one place down.
    void erase(std::size_t position) {
        for (std::size_t i = position; i + 1 < size_; ++i) (*this)[i] = std::move((*this)[i + 1]);
        chunks_.back().pop_back();
        if (chunks_.back().empty()) chunks_.pop_back();
        --size_;
    }

    void clear() {
        chunks_.clear();
        size_ = 0;
    }

    T& operator[](std::size_t i) { return chunks_[i / ChunkSize][i % ChunkSize]; }
    const T& operator[](std::size_t i) const { return chunks_[i / ChunkSize][i % ChunkSize]; }
    T& front() { return (*this)[0]; }
    const T& front() const { return (*this)[0]; }
    T& back() { return (*this)[size_ - 1]; }
    const T& back() const { return (*this)[size_ - 1]; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    iterator begin() { return {this, 0}; }
    iterator end() { return {this, size_}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

private:
    std::vector<Chunk> chunks_;
    std::size_t size_ = 0;
};

} // namespace merivane::catalogue
