# Cross build of tarnolim.dll for 32-bit x86 Windows with Debian's mingw-w64.
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake
# The POSIX-thread variant of the compilers is used because GCC 12's Win32
# variant has no std::thread, which the tests use; every program and the module
# link their runtime statically, so nothing but system DLLs is needed at run time.
# SSE2 doubles come from TarnolimFlags.cmake, which keys on the 4-byte pointer
# and the processor named here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TARNOLIM_MINGW_TRIPLET i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${TARNOLIM_MINGW_TRIPLET}-gcc-posix ${TARNOLIM_MINGW_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TARNOLIM_MINGW_TRIPLET}-g++-posix ${TARNOLIM_MINGW_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TARNOLIM_MINGW_TRIPLET}-windres)
find_program(CMAKE_OBJDUMP NAMES ${TARNOLIM_MINGW_TRIPLET}-objdump REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${TARNOLIM_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# glibc declares M_PI and the other <math.h> constants for g++ (which always
# defines _GNU_SOURCE); mingw-w64 does so only on request. Ask, so that the
# same sources build on both.
set(CMAKE_C_FLAGS_INIT "-D_USE_MATH_DEFINES")
set(CMAKE_CXX_FLAGS_INIT "-D_USE_MATH_DEFINES")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine; the caller sets WINEPREFIX and WINEDEBUG.
find_program(TARNOLIM_WINE NAMES wine)
if(TARNOLIM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARNOLIM_WINE})
endif()
