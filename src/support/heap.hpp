#pragma once

#include <cstddef>
#include <optional>

// The program's allocator (jemalloc): what it holds, and handing its free memory back.
namespace merivane::heap {

struct HeapFigures {
    std::size_t allocated = 0; // bytes the program's allocations hold
    std::size_t resident = 0;  // bytes of the allocator's pages in memory, free ones included
    std::size_t mapped = 0;    // bytes of the allocator's mappings
};

// Every arena's free pages go back to the system now rather than after their decay: after a
// request that used far more memory than the program's usual. False when the allocator refused.
bool release_free_memory();

// The allocator's figures as of now; none when it keeps no statistics.
std::optional<HeapFigures> figures();

} // namespace merivane::heap
