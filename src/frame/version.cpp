// Version queries: constants, callable at any time while the library is loaded.
#include "tarnolim.h"

extern "C" TARNOLIM_API int TARNOLIM_CALL ZQ_GetDllVer(void) noexcept { return 130; }

extern "C" TARNOLIM_API int TARNOLIM_CALL GetDllVer(void) noexcept { return 20100826; }
