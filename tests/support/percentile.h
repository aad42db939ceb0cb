// SPDX-License-Identifier: MIT
// The one percentile of the tests' notes and the benchmarks' figures.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace testing
{

// The nearest-rank percentile `p` (0..100) of the ascending list `sorted`: the smallest value
// with at least `p` percent of all values at or below it; 0 for an empty list.
template <typename Sorted> double Percentile(const Sorted& sorted, double p)
{
    const auto count = std::size_t(sorted.size());
    if (count == 0)
        return 0;
    const auto rank = std::size_t(std::ceil(p / 100.0 * double(count)));
    return double(sorted[std::clamp<std::size_t>(rank, 1, count) - 1]);
}

} // namespace testing
