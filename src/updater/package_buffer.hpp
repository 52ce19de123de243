#pragma once

#include <cstddef>
#include <string_view>

#include "support/result.hpp"

namespace merivane::updater {

// A growable byte buffer for a whole package in memory, in an anonymous mapping that asks for
// huge pages: a package of hundreds of MiB then costs a few hundred page faults, not tens of
// thousands. Move-only; not thread-safe.
class PackageBuffer {
public:
    PackageBuffer() = default;
    ~PackageBuffer();
    PackageBuffer(PackageBuffer&& other) noexcept;
    PackageBuffer& operator=(PackageBuffer&& other) noexcept;
    PackageBuffer(const PackageBuffer&) = delete;
    PackageBuffer& operator=(const PackageBuffer&) = delete;

    // Makes room for at least `capacity` bytes in all.
    Result<> reserve(std::size_t capacity);
    Result<> append(std::string_view bytes);
    std::string_view view() const { return {data_, size_}; }
    std::size_t size() const { return size_; }
    // Bytes that fit before an append moves the memory.
    std::size_t capacity() const { return capacity_; }
    // Releases the memory.
    void clear();

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace merivane::updater
