// The choice between the plain and the vector forms of the level kernels,
// made on every call: nothing is cached, since the library keeps no state.
#include "frame/cpu_features.hpp"
#include "level/level.hpp"

namespace tarnolim::level {

Kernel ResolveKernel(Kernel requested, bool withAvx512) noexcept {
#if defined(__i386__) || defined(__x86_64__)
    // Only kBest asks the processor; a named form is taken as it is.
    if (requested == Kernel::kBest) {
        if (withAvx512 && CpuHasAvx512() && CpuHasAvx2()) return Kernel::kAvx512;
        return CpuHasAvx2() ? Kernel::kAvx2 : Kernel::kSse2;
    }
    if (requested == Kernel::kAvx512 && !withAvx512) return Kernel::kAvx2;
    return requested;
#else
    (void)requested, (void)withAvx512;
    return Kernel::kPlain;
#endif
}

}  // namespace tarnolim::level
