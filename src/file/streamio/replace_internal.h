// Files written whole or not at all, for the drivers over the C library's
// streams: a write goes to a new file beside the old one and replaces it at
// the close only when every byte has been written and closed (and, for a
// text file, synced to the disk).
#pragma once

#include "file/streamio/streamio.h"

#include <cstdio>
#include <sys/types.h>

// Opens `name` with the C mode. Every name is walked one component at a
// time: in a sticky directory that others may write, a link, a FIFO or (for
// writing) an existing file of a user other than this one and the
// directory's owner is refused, as is a name that changes between its check
// and its open; elsewhere such a name is walked again.
// A kernel link (/dev/stdout) is written through the run's own descriptor,
// at its offset. For a write mode the stream is then a new file in the
// same directory that the close puts in place of `name`; a regular file that
// a rename would change (another owner or group, more than one link, an
// extended attribute that cannot be copied, a directory that takes no new
// file) is written in place, straight to the file; FIFOs and
// devices are written as named. On failure returns NULL with errno set.
FILE *streamio_replace_open(const char *name, const char *mode, const xfile_t *xfile);
// Closes the stream of `xfile` opened above: 0, or EOF when the close fails.
// A new file is renamed over the old one once flushed (a text file also
// synced, and its directory after the rename) and closed; where the name
// was free at the open it is taken only while it is free, and an entry made
// there meanwhile is replaced only where the walk would have let the save
// replace it (else a refusal with its reason); a text file that
// holds the old file's bytes is removed and the old one kept. A file written
// in place has its room checked and a synced copy of its old bytes made
// before its first byte changes, with signals held from then to the close,
// and the copy put back on failure. On any failure the old file stays as it
// was, a warning says what failed, and errno holds the system's reason.
int streamio_replace_close(const xfile_t *xfile, FILE *fp);
// Why the last open above failed: this module's refusal, or the system's reason.
const char *streamio_replace_failure();
// Before a fatal failure of a write: closes and removes the new file of
// `xfile`, or puts back the old bytes of a write in place. The old file
// stays.
void streamio_replace_discard(const xfile_t *xfile);
// For the fatal-signal handler: removes every new file not yet in place,
// and every file created in place and not yet closed. Async-signal-safe
// (only unlink, on names prepared at the open).
void streamio_replace_remove_new_files();
// Whether `name` is the new file of a save by rename of this process (whose
// id is `self`, from locks_own_pid), not yet in place or removed.
bool streamio_replace_is_new_file(const char *name, pid_t self);
// The writes opened between these make their new files private (0600),
// never with the old file's mode: for a file the run hands to another
// program and no one else may change (the desktop image). Brackets nest.
void streamio_replace_private_begin();
void streamio_replace_private_end();
// The writes opened between these take no other user's entry: a teammate's
// file that a save would replace, or any entry of another user's that
// appears under the name before the rename, is left as it is; the close
// then removes the new file and reports success, and
// streamio_replace_left() says why. For a file the run may go without (the
// cache list), so that its caller says so once and the run goes on.
// Brackets nest.
void streamio_replace_yield_begin();
void streamio_replace_yield_end();
// Why the last close of a write opened within those brackets left its name
// to another user's entry, or null when it did not.
const char *streamio_replace_left();
