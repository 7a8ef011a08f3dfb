// Entry routine of tarnolim.dll. The library has no initialisation, clean-up
// or per-thread work, so every notification (process and thread attach and
// detach) simply reports success; the C runtime's own start-up runs before it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) noexcept { return TRUE; }
