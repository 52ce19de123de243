#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace merivane::bench_support {

// The middle of a benchmark's rounds (the mean of the two middle ones for an even count), 0 for
// none: a round that a burst of the machine's other load hit moves it less than it moves a sum.
inline double median_of(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

} // namespace merivane::bench_support
