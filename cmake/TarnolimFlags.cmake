# Exactness: every build gives the same bits. No fused multiply-add, no fast
# math, and SSE2 doubles where the x87 unit would otherwise be used.
add_compile_options(-ffp-contract=off -fno-fast-math)
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86|X86|AMD64|x86_64)$")
  add_compile_options(-msse2 -mfpmath=sse)
endif()

if(TARNOLIM_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

function(tarnolim_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
