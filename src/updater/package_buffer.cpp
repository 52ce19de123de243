/*
 * Keeps a package in one anonymous mapping that grows in whole 2 MiB steps. append asks reserve
 * for room, reserve maps or remaps, and clear unmaps. Growth may move the data, so an earlier
 * view() must not be used after it.
 */
#include "updater/package_buffer.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace merivane::updater {

namespace {

constexpr std::size_t kHugePage = 2u << 20;

// 3,000,000 bytes become 4,194,304; an exact multiple stays as it is.
std::size_t round_up(std::size_t n) { return (n + kHugePage - 1) / kHugePage * kHugePage; }

} // namespace

PackageBuffer::~PackageBuffer() { clear(); }

// The source is left empty, so its destructor unmaps nothing.
PackageBuffer::PackageBuffer(PackageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PackageBuffer& PackageBuffer::operator=(PackageBuffer&& other) noexcept {
    if (this != &other) {
        clear();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void PackageBuffer::clear() {
    if (data_) ::munmap(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

Result<> PackageBuffer::reserve(std::size_t capacity) {
    if (capacity <= capacity_) return {};
    std::size_t wanted = round_up(capacity);
    void* p = data_ ? ::mremap(data_, capacity_, wanted, MREMAP_MAYMOVE)
                    : ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // On failure the fields are untouched, and the old mapping with its data stays usable.
    if (p == MAP_FAILED) return fail(fmt::format("cannot hold {} bytes: {}", wanted, std::strerror(errno)));
    ::madvise(p, wanted, MADV_HUGEPAGE); // advice only
    data_ = static_cast<char*>(p);
    capacity_ = wanted;
    return {};
}

Result<> PackageBuffer::append(std::string_view bytes) {
    // Doubling keeps remaps few: one byte more than a full 2 MiB grows the mapping to 4 MiB.
    if (size_ + bytes.size() > capacity_) TRY(reserve(std::max(size_ + bytes.size(), capacity_ * 2)));
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return {};
}

} // namespace merivane::updater
