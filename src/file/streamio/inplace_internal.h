// Writes in place, for a regular file that a rename would change (another
// owner or group, a second link, an attribute that cannot be copied): the
// new bytes are written over the file itself, whole or not at all.
#pragma once

#include "file/streamio/streamio.h"
#include "file/streamio/walk_internal.h"

#include <cstdio>

// Opens the walked name to be written in place, creating it where it does
// not exist; takes over `walked.dir`. A FIFO or device is written as named.
// Null with errno on failure.
FILE *inplace_open(walked_t &walked, const char *mode, const xfile_t *xfile);
// Closes `fp` when it is a write in place of `xfile`: true, with `*result`
// 0 or EOF (a warning then says what failed and what became of the file).
// False when `fp` is not one.
bool inplace_close(const xfile_t *xfile, FILE *fp, int *result);
// Forgets the bytes of a write in place of `xfile`: true when it had one.
bool inplace_discard(const xfile_t *xfile);
