// Loads the built module by path the way a host does, resolves every export
// by name and calls exports from several threads at once.
#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tarnolim.h"

namespace {

// Gathers one export name per non-empty line from each .txt file in the list directory. Lines are
// taken as they are, so trailing blanks would become part of the name. A file that cannot be
// opened adds no names, and the order of files is unspecified.
std::vector<std::string> ListedExports() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(TARNOLIM_EXPORT_LISTS)) {
        if (entry.path().extension() != ".txt") continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) names.push_back(line);
        }
    }
    return names;
}

// Owns one dlopen handle and closes it on destruction. Copying is deleted because two owners would
// close the same handle twice. Function pointers taken through Get must not be used after the
// Module is gone.
class Module {
public:
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call. RTLD_LOCAL keeps
    // the module's symbols out of the global scope, so the tests reach them through the handle.
    Module() : handle_(dlopen(TARNOLIM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)) {}
    ~Module() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    bool ok() const { return handle_ != nullptr; }
    // The cast is unchecked: the caller must spell the signature the export really has. A missing
    // name gives null.
    template <typename F>
    F Get(const char* name) const {
        return reinterpret_cast<F>(dlsym(handle_, name));
    }

private:
    void* handle_;
};

TEST(Loading, ResolvesEveryListedExport) {
    Module m;
    ASSERT_TRUE(m.ok()) << dlerror();
    const auto names = ListedExports();
    ASSERT_FALSE(names.empty());
    // EXPECT, not ASSERT, so one run reports each missing name.
    for (const auto& name : names) EXPECT_NE(m.Get<void*>(name.c_str()), nullptr) << name;
}

TEST(Loading, VersionQueriesBeforeAnyOtherCall) {
    Module m;
    ASSERT_TRUE(m.ok()) << dlerror();
    auto zq = m.Get<int (*)()>("ZQ_GetDllVer");
    auto dll = m.Get<int (*)()>("GetDllVer");
    ASSERT_NE(zq, nullptr);
    ASSERT_NE(dll, nullptr);
    EXPECT_EQ(zq(), 130);
    EXPECT_EQ(dll(), 20100826);
}

TEST(Loading, LoadsAndUnloadsWithoutACall) {
    for (int i = 0; i < 20; ++i) {
        void* h = dlopen(TARNOLIM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(h, nullptr) << dlerror();
        EXPECT_EQ(dlclose(h), 0);
    }
}

// Several threads call exports on buffers of their own while the module is
// loaded; every thread must see the results a single thread would.
TEST(Loading, ConcurrentCallsOnSeparateBuffers) {
    Module m;
    ASSERT_TRUE(m.ok()) << dlerror();
    auto cent2freq = m.Get<double (*)(int, double)>("ZQ_Cent2Freq");
    auto freq2cent = m.Get<int (*)(double, double)>("ZQ_Freq2Cent");
    auto mono2ste = m.Get<int (*)(const void*, void*, int, int)>("Mono2Ste");
    auto fft = m.Get<int (*)(const int16_t*, double*, double*, int)>("FFTWave");
    auto sort = m.Get<int (*)(int*, int*, int)>("QuickSort");
    // These two are required; the other three are tested for null inside the threads and skipped
    // when absent.
    ASSERT_NE(cent2freq, nullptr);
    ASSERT_NE(freq2cent, nullptr);

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while threads run. The references
        // stay valid until the joins below.
        threads.emplace_back([&, t] {
            std::vector<int16_t> mono(256), stereo(512), block(64);
            std::vector<double> mag(33), phase(33);
            std::vector<int> keys(200), values(200);
            for (int round = 0; round < 200; ++round) {
                const int cents = 1000 * t + round;
                if (freq2cent(cent2freq(cents, 0.0), 0.0) != cents) ++failures;
                if (mono2ste != nullptr) {
                    for (int i = 0; i < 256; ++i) mono[i] = static_cast<int16_t>(i * 7 + t + round);
                    mono2ste(mono.data(), stereo.data(), 16, 256);
                    for (int i = 0; i < 256; ++i) {
                        if (stereo[2 * i] != mono[i] || stereo[2 * i + 1] != mono[i]) ++failures;
                    }
                }
                if (fft != nullptr) {
                    // A constant block has its mean as the zero-frequency magnitude, so thread 3
                    // expects exactly 1003.
                    for (auto& v : block) v = static_cast<int16_t>(1000 + t);
                    fft(block.data(), mag.data(), phase.data(), 64);
                    if (mag[0] != 1000.0 + t) ++failures;
                }
                if (sort != nullptr) {
                    for (int i = 0; i < 200; ++i) {
                        // Only 97 distinct keys for 200 slots forces duplicates. Since each value
                        // is three times its key (62 goes with 186), the pairing can be checked
                        // whatever order ties end up in.
                        keys[i] = (i * 7919 + t * 31 + round) % 97;
                        values[i] = keys[i] * 3;
                    }
                    sort(keys.data(), values.data(), 200);
                    for (int i = 0; i < 200; ++i) {
                        if ((i > 0 && keys[i - 1] > keys[i]) || values[i] != keys[i] * 3) ++failures;
                    }
                }
            }
        });
    }
    // Joining comes before the count is read and before m unloads the code the threads run.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
