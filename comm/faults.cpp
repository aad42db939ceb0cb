// SPDX-License-Identifier: MIT
#include "comm/faults.h"

#include <array>

namespace comm::faults
{

namespace
{
// Indexed by Step's value, Read being 5, the last; a seventh step needs a larger array, or at()
// throws.
std::array<int, 6> g_errors{};
}

void Set(Step step, int error)
{
    g_errors.at(static_cast<std::size_t>(step)) = error;
}

void ClearAll()
{
    g_errors.fill(0);
}

int Injected(Step step)
{
    return g_errors.at(static_cast<std::size_t>(step));
}

} // namespace comm::faults
