// The array forms of operator new and delete, all on malloc and free so that
// every pairing matches, with a switch the fuzz targets use to make nothrow
// allocations fail. The state lives in the fuzz program, never in the library.
#include "failing_allocator.hpp"

#include <cstdlib>
#include <new>

namespace {

int skipLeft = -1;  // -1: no failure armed
bool failSticky = false;
bool failed = false;

}  // namespace

namespace tarnolim::fuzz {

void FailNothrowAllocations(int skip, bool sticky) {
    skipLeft = skip < 0 ? 0 : skip;
    failSticky = sticky;
    failed = false;
}

void AllowAllocations() { skipLeft = -1; }

bool AllocationFailed() { return failed; }

}  // namespace tarnolim::fuzz

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    if (skipLeft == 0) {
        failed = true;
        if (!failSticky) skipLeft = -1;
        return nullptr;
    }
    if (skipLeft > 0) --skipLeft;
    return std::malloc(n == 0 ? 1 : n);
}

void* operator new[](std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
