// The choice between the plain and the vector forms of the level kernels,
// made on every call: nothing is cached, since the library keeps no state.
#include "frame/cpu_features.hpp"
#include "level/level.hpp"

namespace tarnolim::level {

Kernel ResolveKernel(Kernel requested) noexcept {
#if defined(__i386__) || defined(__x86_64__)
    // Only kBest asks the processor; a named form is taken as it is.
    if (requested == Kernel::kBest) return CpuHasAvx2() ? Kernel::kAvx2 : Kernel::kSse2;
    return requested;
#else
    (void)requested;
    return Kernel::kPlain;
#endif
}

}  // namespace tarnolim::level
