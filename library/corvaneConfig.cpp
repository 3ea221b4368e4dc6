// The launcher configuration file: extra command-line arguments, one per line.
#include <stdlib.h>

#include "corvaneCommon.h"

// Interim bodies until the reader lands.
int readIniFile(const char* program, int* argc, char*** argv) {
    if (program == nullptr || argc == nullptr || argv == nullptr) return -1;
    return -3;
}
int readConfigFile(const char*, int*, char***) { return -3; }
void parseConfigText(const char*, size_t, int* argc, char*** argv) {
    *argc = 0;
    *argv = static_cast<char**>(calloc(1, sizeof(char*)));
}
void freeConfig(char** argv) {
    if (argv == nullptr) return;
    for (char** entry = argv; *entry != nullptr; ++entry) free(*entry);
    free(argv);
}
