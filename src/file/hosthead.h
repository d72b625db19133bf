// Host headers: the data layout of the machine a binary file was written on
// (byte order, size and alignment of the C base types and pointers) as a
// 41-byte header at the start of the file, written, read back and compared
// so that a file from a machine with another layout stops the program.
#pragma once

#include "file/streamio/streamio.h"

constexpr int HOSTHEAD_SIZE = 41;

int hosthead_write(xfile_t *stream);
int hosthead_read(xfile_t *stream);
void hosthead_check(xfile_t *stream);
void *hosthead_swap_short(void *val);
void *hosthead_swap_int(void *val);
void *hosthead_swap_long(void *val);
void hosthead_dump();
