// Files written whole or not at all, for the drivers over the C library's
// streams: a write goes to a new file beside the old one and replaces it at
// the close only when every byte has been written and closed.
#pragma once

#include "file/streamio/streamio.h"

#include <cstdio>

// Opens `name` with the C mode. For a write mode the stream is a new file in
// the same directory that the close puts in place of `name`; other modes, and
// files that cannot be replaced (devices, pipes, a directory that takes no new
// file), open `name` itself.
FILE *streamio_replace_open(const char *name, const char *mode, const xfile_t *xfile);
// Closes the stream of `xfile` opened above: 0, or EOF when the close fails.
// A new file is renamed over the old one once flushed and closed; on any
// failure it is removed, the old file stays as it was and a warning says what
// failed.
int streamio_replace_close(const xfile_t *xfile, FILE *fp);
// Before a fatal failure of a write: closes and removes the new file of
// `xfile`, if it has one. The old file stays.
void streamio_replace_discard(const xfile_t *xfile);
