/* A minimal host: loads tarnolim at run time by name, resolves exports by
 * name and prints the versions and a few pitch conversions. */
#include <dlfcn.h>
#include <stdio.h>

/* These three types must match the exports they are cast to in argument types, order and return
   type. dlsym hands back an untyped address, so the compiler cannot catch a mismatch. */
typedef int (*VersionFn)(void);
typedef double (*ToFreqFn)(int, double);
typedef int (*FromFreqFn)(double, double);

int main(int argc, char** argv) {
    const char* name = argc > 1 ? argv[1] : "libtarnolim.so.1";
    /* RTLD_NOW binds every undefined symbol during the load, so an unresolved dependency fails
       here and not in the middle of a later call. */
    void* lib = dlopen(name, RTLD_NOW);
    if (lib == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", name, dlerror());
        return 1;
    }
    VersionFn zqVer = (VersionFn)dlsym(lib, "ZQ_GetDllVer");
    VersionFn dllVer = (VersionFn)dlsym(lib, "GetDllVer");
    ToFreqFn nnum2freq = (ToFreqFn)dlsym(lib, "ZQ_Nnum2Freq");
    ToFreqFn cent2freq = (ToFreqFn)dlsym(lib, "ZQ_Cent2Freq");
    FromFreqFn freq2cent = (FromFreqFn)dlsym(lib, "ZQ_Freq2Cent");
    FromFreqFn freq2nnum = (FromFreqFn)dlsym(lib, "ZQ_Freq2Nnum");
    /* All six pointers are tested before the first is called, since calling a null one would
       crash. */
    if (!zqVer || !dllVer || !nnum2freq || !cent2freq || !freq2cent || !freq2nnum) {
        fprintf(stderr, "%s lacks an export: %s\n", name, dlerror());
        dlclose(lib);
        return 1;
    }
    printf("tarnolim %d, build %d\n", zqVer(), dllVer());
    printf("note 60 (middle C) = %.10f Hz\n", nnum2freq(60, 0.0));
    printf("note 69 at A = 442 Hz = %.10f Hz\n", nnum2freq(69, 442.0));
    printf("6950 cents = %.10f Hz\n", cent2freq(6950, 0.0));
    printf("261.63 Hz = note %d\n", freq2nnum(261.63, 0.0));
    printf("1000 Hz = %d cents\n", freq2cent(1000.0, 0.0));
    /* The resolved pointers are invalid once the library is unloaded, so this follows the last
       call. */
    dlclose(lib);
    return 0;
}
