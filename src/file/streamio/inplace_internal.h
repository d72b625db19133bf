// Writes in place, for a regular file that a rename would change (another
// owner or group, a second link, an attribute that cannot be copied): the
// new bytes go straight over the file itself, locked against another
// writer, with a whole copy of the old bytes beside it until they are in.
#pragma once

#include "file/streamio/streamio.h"
#include "file/streamio/walk_internal.h"

#include <cstdio>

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

// How long a run waits, in all, for another process's lock on a file it
// writes in place or loads, trying again with a growing pause.
constexpr int inplace_lock_wait_ms = 5000;
// Takes the advisory lock on a regular file opened as `name`, exclusive for
// a write in place, shared for a load, without blocking: when another
// process holds it, says so on standard error and tries again for up to
// inplace_lock_wait_ms, then says that the file is not written (or read)
// and gives false with errno EWOULDBLOCK. A file waited for in vain once is
// only tried again later in the run. The run never waits for itself: it
// records each descriptor it locks (device, inode, descriptor); a writer
// first lets go of the shared locks of the run's own readers of the file,
// and while the run writes a file in place its readers and its second
// writer of it take none. A reader gets its shared lock back, without
// waiting, when the last write of the file ends (or it goes on without it
// when another process took the file in between). Within
// streamio_unlocked_reads_begin/end a load takes no lock at all. A
// descriptor locked here is closed with inplace_close_stream.
bool inplace_lock(int fd, bool exclusive, const char *name);
// Closes a stream whose descriptor inplace_lock locked for reading (any
// other stream is simply closed): at once, or, while the run writes that
// file in place, once the write ends, since closing any descriptor of the
// file drops the writer's lock on NFS. fclose's result (0 when deferred).
int inplace_close_stream(FILE *fp);
// Ends every bracket of reads that take no lock.
void inplace_unlocked_reads_abandon();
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
