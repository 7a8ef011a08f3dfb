// Sliding dot products for the alignment searches of the stretch and the
// pitch shift: one reference against every candidate start of a run.
#pragma once

#include <cstddef>

namespace tarnolim::process::detail {

// cross[j] = sum over i < length of ref[i] * levels[j + i], for j < count,
// each sum taken from 0.0 in the order i = 0, 1, ... (the result of the plain
// loop, bit for bit). levels holds count + length - 1 values.
void CrossSums(const double* ref, const double* levels, int length, std::size_t count,
               double* cross);

}  // namespace tarnolim::process::detail
