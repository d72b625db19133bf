// Writes in place, for a regular file that a rename would change (another
// owner or group, a second link, an attribute that cannot be copied): the
// new bytes go straight over the file itself, held exclusive through the
// run's lock table (locks_internal.h), with a whole copy of the old bytes
// beside it until they are in.
#pragma once

#include "file/streamio/streamio.h"
#include "file/streamio/walk_internal.h"

#include <cstdio>
#include <string>

// Opens the walked name to be written in place, creating it where it does
// not exist; takes over `walked.dir`. A FIFO or device is written as named.
// Null with errno on failure.
FILE *inplace_open(walked_t &walked, const char *mode, const xfile_t *xfile);
// Closes `fp` when it is a write in place of `xfile`: true, with `*result`
// 0 or EOF (standard error then says what failed and what became of the
// file, naming the copy of the old bytes where one is left). False when
// `fp` is not one.
bool inplace_close(const xfile_t *xfile, FILE *fp, int *result);
// Ends a write in place of `xfile` that failed, putting the old bytes back:
// true when it had one.
bool inplace_discard(const xfile_t *xfile);
// For the fatal-signal handler: removes every file this process created in
// place and not yet closed, and the copy of the old bytes of every file not
// yet changed (a changed one holds the signals until its close).
// Async-signal-safe (only unlink, on names prepared at the open).
void inplace_remove_on_signal();

// Locks a copy this process has just created (the copy of the old bytes of
// a write in place, or the new file of a save by rename) with `fd`, which
// then stays open until the copy is renamed or removed: while the lock is
// held no other run takes the copy for left. False when another run took it
// for left in the moment before the lock (it holds it, or removed it): the
// caller closes it and makes another. Where the file system keeps no such
// locks the copy is taken for live by every other run.
bool inplace_hold_copy(int fd);
// For a save of `leaf` in `dir` (named `named` by the user), by either
// route: removes the unfinished copies (".part") and new files (".new")
// left beside it by runs that ended, when they are the user's own, and
// names on standard error every whole copy of the old bytes (".old") left
// so. A copy counts as left only when its lock is granted at once, that is
// when no process holds it. The folder is listed at its first save of the
// run; what it held is remembered for the later saves.
void inplace_tidy_beside(int dir, const char *leaf, const char *named);
// Whether another process is writing `leaf` in `dir` (named `named` by the
// user) in place: the name of a copy of its old bytes (".part" or ".old")
// that lies beside it held exclusively, as its maker holds it while it
// writes; "" when there is none. The file's bytes may then be half new,
// also where its writer takes flock alone. A copy held shared (a reader's
// flock) or that cannot be opened or judged holds off nothing. Looks among
// the copies kept for the run (the folder is listed at its first look), or,
// with `fresh`, lists the folder again: for a file read while a writer may
// have begun since.
std::string inplace_writer_beside(int dir, const char *leaf, const char *named, bool fresh);
