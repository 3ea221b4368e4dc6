// The platform layer's shared-library access, the toolkit's start-up and the
// error dialog, and the platform's separator characters.
#include <dlfcn.h>
#include <stdio.h>

#include "corvaneCommon.h"
#include "corvaneGtk.h"

const char dirSeparator = '/';   // between path components
const char pathSeparator = ':';  // between the entries of PATH

int gtkInitialized = 0;  // 1 once the toolkit is loaded and started; never cleared

void* loadLibrary(const char* library) {
    void* handle = dlopen(library, RTLD_LAZY);
    if (handle == nullptr) printf("%s\n", dlerror());
    return handle;
}

void* findSymbol(void* handle, const char* symbol) { return dlsym(handle, symbol); }

void unloadLibrary(void* handle) { dlclose(handle); }

// Interim bodies until the dialog lands.
int initWindowSystem(int*, char**) { return -1; }
void displayMessage(const char*, const char*) {}
