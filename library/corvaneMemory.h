// SPDX-License-Identifier: MIT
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

// Marks the process as out of memory, for a size that no allocation could give.
void noteOutOfMemory(void);
// True once an allocation of this process has failed.
bool outOfMemory(void);
// Forgets earlier failures, for tests that go on in the same process.
void resetOutOfMemory(void);
// The name that heads the out-of-memory line: the base name of program, or
// "corvane" for a null program or an empty base name; returns a pointer into
// program or a constant, nothing new.
const char* outOfMemoryName(const char* program);
// Writes "<outOfMemoryName(program)>: <text>" and a newline on standard
// error in one call. Allocates nothing, so it works when nothing else can.
void writeProgramLine(const char* program, const char* text);

#endif
