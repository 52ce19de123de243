#include "support/heap.hpp"

#include <jemalloc/jemalloc.h>

#include <cstdint>

namespace merivane::heap {
namespace {

#define MERIVANE_HEAP_TEXT(x) #x
#define MERIVANE_HEAP_ARENAS(x) MERIVANE_HEAP_TEXT(x)

std::optional<std::size_t> read_size(const char* name) {
    std::size_t value = 0;
    std::size_t length = sizeof(value);
    if (mallctl(name, &value, &length, nullptr, 0) != 0) return std::nullopt;
    return value;
}

} // namespace

bool release_free_memory() {
    return mallctl("arena." MERIVANE_HEAP_ARENAS(MALLCTL_ARENAS_ALL) ".purge", nullptr, nullptr, nullptr, 0) == 0;
}

std::optional<HeapFigures> figures() {
    // The statistics are a snapshot taken when the epoch advances.
    std::uint64_t epoch = 1;
    std::size_t length = sizeof(epoch);
    if (mallctl("epoch", &epoch, &length, &epoch, length) != 0) return std::nullopt;
    auto allocated = read_size("stats.allocated");
    auto resident = read_size("stats.resident");
    auto mapped = read_size("stats.mapped");
    if (!allocated || !resident || !mapped) return std::nullopt;
    return HeapFigures{*allocated, *resident, *mapped};
}

} // namespace merivane::heap
