// What the processor offers, asked afresh on each call.
//
// The library keeps no writable state, so there is no cached answer: each
// export that has a vector kernel asks once per call and runs the widest
// kernel the processor and the operating system support. Every kernel gives
// the same bits as its plain sibling, so the answer changes only the speed.
//
// With glibc the answer is the one the dynamic loader worked out at start-up
// and keeps in its own read-only data (a couple of nanoseconds to read).
// Elsewhere the processor is asked with cpuid and xgetbv; in a virtual
// machine each cpuid can leave to the hypervisor and cost microseconds, so
// callers ask once per call, never once per inner loop.
#pragma once

#include <cstddef>

#if defined(__GLIBC__) && (defined(__i386__) || defined(__x86_64__)) && __has_include(<sys/platform/x86.h>)
#define TARNOLIM_CPU_FEATURES_FROM_LOADER 1
// glibc's header spells its results as C's _Bool, which clang does not take
// in C++ (g++ does).
#if defined(__clang__)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#elif defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace tarnolim {

// True when the processor has AVX2 and the operating system saves the YMM
// registers across context switches (OSXSAVE set and XCR0 bits 1 and 2).
inline bool CpuHasAvx2() noexcept {
#if defined(TARNOLIM_CPU_FEATURES_FROM_LOADER)
    return CPU_FEATURE_ACTIVE(AVX2);
#elif defined(__i386__) || defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid(1, a, b, c, d);
    const bool osxsave = (c & (1u << 27)) != 0;
    const bool avx = (c & (1u << 28)) != 0;
    if (!osxsave || !avx) return false;
    unsigned xcr0_lo = 0, xcr0_hi = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    if ((xcr0_lo & 0x6u) != 0x6u) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & (1u << 5)) != 0;
#else
    return false;
#endif
}

// True when the processor has AVX-512 F, BW, DQ and VL (the 512-bit forms of
// double, 16/32-bit integer and conversion work, and their 256/128-bit masked
// forms) and the operating system saves the opmask and all 32 ZMM registers
// (XCR0 bits 1, 2, 5, 6 and 7). A kernel built for these runs only when all
// are present.
inline bool CpuHasAvx512() noexcept {
#if defined(TARNOLIM_CPU_FEATURES_FROM_LOADER)
    return CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) &&
           CPU_FEATURE_ACTIVE(AVX512DQ) && CPU_FEATURE_ACTIVE(AVX512VL);
#elif defined(__i386__) || defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid(1, a, b, c, d);
    const bool osxsave = (c & (1u << 27)) != 0;
    if (!osxsave) return false;
    unsigned xcr0_lo = 0, xcr0_hi = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    if ((xcr0_lo & 0xE6u) != 0xE6u) return false;
    __cpuid_count(7, 0, a, b, c, d);
    const unsigned wanted = (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31);  // F, DQ, BW, VL
    return (b & wanted) == wanted;
#else
    return false;
#endif
}

// True when CpuHasAvx512() holds and the processor also has AVX-512 VNNI
// (multiply-adds of 16-bit pairs that accumulate in the same instruction).
inline bool CpuHasAvx512Vnni() noexcept {
    if (!CpuHasAvx512()) return false;
#if defined(TARNOLIM_CPU_FEATURES_FROM_LOADER)
    return CPU_FEATURE_ACTIVE(AVX512_VNNI);
#elif defined(__i386__) || defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(7, 0, a, b, c, d);
    return (c & (1u << 11)) != 0;
#else
    return false;
#endif
}

}  // namespace tarnolim
