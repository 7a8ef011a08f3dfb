// The processor queries against what the kernel tells about the same
// processor: on Linux, /proc/cpuinfo lists a vector extension only when the
// operating system also saves its registers, which is what the queries
// promise. Elsewhere (the Windows module under Wine) only the nesting of the
// answers is checked.
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "frame/cpu_features.hpp"

namespace tarnolim {
namespace {

// The flags of the first processor in /proc/cpuinfo; empty when unreadable.
std::set<std::string> KernelFlags() {
    std::set<std::string> flags;
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        std::string w;
        while (words >> w) flags.insert(w);
        break;
    }
    return flags;
}

TEST(CpuFeatures, WiderImpliesNarrower) {
    if (CpuHasAvx512()) {
        EXPECT_TRUE(CpuHasAvx2());
    }
    if (CpuHasAvx512Vnni()) {
        EXPECT_TRUE(CpuHasAvx512());
    }
}

TEST(CpuFeatures, AgreeWithTheKernel) {
    const auto flags = KernelFlags();
    if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo";
    EXPECT_EQ(CpuHasAvx2(), flags.count("avx2") == 1);
    const bool all512 = flags.count("avx512f") && flags.count("avx512bw") && flags.count("avx512dq") &&
                        flags.count("avx512vl");
    EXPECT_EQ(CpuHasAvx512(), all512);
    EXPECT_EQ(CpuHasAvx512Vnni(), all512 && flags.count("avx512_vnni") == 1);
}

}  // namespace
}  // namespace tarnolim
