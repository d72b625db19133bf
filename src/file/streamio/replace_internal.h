// Files written whole or not at all, for the drivers over the C library's
// streams: a write goes to a new file beside the old one and replaces it at
// the close only when every byte has been written and closed (and, for a
// text file, synced to the disk).
#pragma once

#include "file/streamio/streamio.h"

#include <cstdio>

// Opens `name` with the C mode. For a write mode the stream is a new file in
// the same directory that the close puts in place of `name`; other modes, and
// files that a replacement would change (devices, pipes, another owner or
// group, more than one link, extended attributes, a directory that takes no
// new file), open `name` itself. A link in a sticky directory that everyone may write is followed
// only when it belongs to this process's user or the directory's owner;
// otherwise the open fails with EACCES.
FILE *streamio_replace_open(const char *name, const char *mode, const xfile_t *xfile);
// Closes the stream of `xfile` opened above: 0, or EOF when the close fails.
// A new file is renamed over the old one once flushed (a text file also
// synced, and its directory after the rename) and closed; a text file that
// holds the old file's bytes is removed and the old one kept. On any failure
// the new file is removed, the old file stays as it was and a warning says
// what failed.
int streamio_replace_close(const xfile_t *xfile, FILE *fp);
// Before a fatal failure of a write: closes and removes the new file of
// `xfile`, if it has one. The old file stays.
void streamio_replace_discard(const xfile_t *xfile);
// For the fatal-signal handler: removes every new file not yet in place.
// Async-signal-safe (only unlink, on names prepared at the open).
void streamio_replace_remove_new_files();
