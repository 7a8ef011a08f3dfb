// Allocation failure on demand for the fuzz targets. The library takes its
// scratch memory with new (std::nothrow) T[n](); the fuzz programs replace
// the array forms of operator new and delete, so that a target can make
// chosen scratch allocations fail and then hold the call to its
// out-of-memory contract (status 1, nothing written).
#pragma once

namespace tarnolim::fuzz {

// From now on the first `skip` nothrow array allocations succeed and the
// next one fails; with `sticky` every one after it fails as well.
void FailNothrowAllocations(int skip, bool sticky);
// Every allocation succeeds again (as far as memory allows).
void AllowAllocations();
// Whether an allocation was made to fail since the last FailNothrowAllocations.
bool AllocationFailed();

}  // namespace tarnolim::fuzz
