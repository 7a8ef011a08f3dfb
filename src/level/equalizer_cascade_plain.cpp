// The band cascade in its plain form: each band that is on filters the whole
// array in turn, in band order. The vector forms give these results bit for
// bit.
#include <cstdint>

#include "level/level.hpp"
#include "tarnolim.h"

namespace tarnolim::level::plain {

void FilterCascade(EqBlock& block, int channel, double* work, std::int64_t frames) noexcept {
    for (EqBand& band : block.bands) {
        if (band.gainDb != 0.0) FilterBand(band, channel, work, frames);
    }
}

}  // namespace tarnolim::level::plain
