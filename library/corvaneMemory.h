// Checked allocation for the launcher's own code. Every block and string the
// launcher allocates comes from these helpers. A failed allocation returns
// null and marks the process as out of memory; the code that asked goes on
// with its failure result, and the launch sequence, seeing the mark, ends
// with the out-of-memory line instead of calling the companion library.
#ifndef CORVANE_MEMORY_H
#define CORVANE_MEMORY_H

#include <stddef.h>

// Returns a new block of size bytes; caller frees; null when memory ran out.
void* allocate(size_t size);
// Returns a new block for count entries of size bytes; caller frees; null when memory ran out or the size overflows.
void* allocateArray(size_t count, size_t size);
// Returns block grown or shrunk to size bytes; caller frees; null when memory ran out, block then left as it was.
void* reallocate(void* block, size_t size);
// Returns block resized for count entries of size bytes; caller frees; null when memory ran out or the size
// overflows, block then left as it was.
void* reallocateArray(void* block, size_t count, size_t size);
// Returns a new copy of text; caller frees; null when memory ran out.
char* copyText(const char* text);
// Returns a new string of the first length bytes of text; caller frees; null when memory ran out.
char* copyTextN(const char* text, size_t length);

// True once an allocation of this process has failed.
bool outOfMemory(void);
// Forgets earlier failures, for tests that go on in the same process.
void resetOutOfMemory(void);
// Writes "<base name of program>: out of memory" and a newline on standard
// error, "corvane" standing in for a null program or an empty base name.
// Allocates nothing, so it works when nothing else can.
void writeOutOfMemoryLine(const char* program);

#endif
