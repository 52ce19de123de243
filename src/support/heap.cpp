/*
 * Reads jemalloc's statistics and triggers a purge, both by name through mallctl, where a non-zero
 * result is a failure.
 */
#include "support/heap.hpp"

#include <jemalloc/jemalloc.h>

#include <cstdint>
#include <string>

namespace merivane::heap {
namespace {

// The length passed in must match the statistic's own size, or mallctl reports an error and the
// answer is empty.
std::optional<std::size_t> read_size(const char* name) {
    std::size_t value = 0;
    std::size_t length = sizeof(value);
    if (mallctl(name, &value, &length, nullptr, 0) != 0) return std::nullopt;
    return value;
}

} // namespace

bool release_free_memory() {
    const std::string every_arena = "arena." + std::to_string(MALLCTL_ARENAS_ALL) + ".purge";
    return mallctl(every_arena.c_str(), nullptr, nullptr, nullptr, 0) == 0;
}

std::optional<HeapFigures> figures() {
    // The statistics are a snapshot taken when the epoch advances.
    std::uint64_t epoch = 1;
    std::size_t length = sizeof(epoch);
    if (mallctl("epoch", &epoch, &length, &epoch, length) != 0) return std::nullopt;
    auto allocated = read_size("stats.allocated");
    auto resident = read_size("stats.resident");
    auto mapped = read_size("stats.mapped");
    // One unreadable statistic discards all three, so callers never see a partly filled set.
    if (!allocated || !resident || !mapped) return std::nullopt;
    return HeapFigures{*allocated, *resident, *mapped};
}

} // namespace merivane::heap
