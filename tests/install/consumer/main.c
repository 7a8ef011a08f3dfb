/* A C99 program built against an installed tarnolim. */
#include <stdio.h>
#include <tarnolim.h>

int main(void) {
    if (ZQ_GetDllVer() != 130 || GetDllVer() != 20100826) return 1;
    if (ZQ_Freq2Cent(880.0, 0.0) != 8100) return 1;
    if (ZQ_Cent2Freq(6900, 0.0) != 440.0) return 1;
    printf("consumer ok: version %d\n", ZQ_GetDllVer());
    return 0;
}
