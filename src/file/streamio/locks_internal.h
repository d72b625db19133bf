// The run's table of the files it holds locked, for every loader and writer
// of the stream drivers: each lock is taken, waited for and let go here,
// and each descriptor that holds one (or may, for a file the run writes in
// place) is closed here, so the run never waits for itself.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <sys/types.h>

// How long a run waits, in all, for another process's lock on a file it
// writes in place or loads, trying again after every pause below.
constexpr int locks_wait_ms = 5000;
// The pause between two tries of a lock another process holds.
constexpr long long locks_retry_ms = 10;

// Takes the shared lock (flock) of a load on a regular file opened as
// `name`, without blocking: when another process holds the file, says so on
// standard error and tries again for up to locks_wait_ms, then says that the
// file is not read and gives false with errno EWOULDBLOCK. A file waited for
// in vain once is only tried again later in the run. While the run writes
// the file in place the reader takes none; within
// streamio_unlocked_reads_begin/end a load takes no lock at all. Anything
// else (not a regular file) is true at once.
bool locks_take_shared(int fd, const char *name);
// How many loads the run has given up so far because another process held
// the file past the wait: a caller compares it before and after a load to
// tell that as its reason.
unsigned locks_loads_refused();
// Takes a regular file opened as `name` exclusive for a write in place, with
// the same bounded wait, saying at the end that the old file is intact. A
// second writer of a file the run writes rides on the first one's lock. The
// run's own readers of the file keep their shared locks while the writer
// waits: each try lets them go for the moment it takes and gives them back
// at once when it fails. A reader that cannot have its lock back (another
// process took the file in that moment) gets it back with the bounded wait
// before anything else reads it; failing that its descriptor is made
// unreadable and standard error says that the file is not read. Within
// locks_configuration_begin/end the write also takes a record write lock
// (on NFS, where flock is itself one, the record lock alone).
bool locks_take_exclusive(int fd, const char *name);
// Takes the record read lock (fcntl, the whole file) of the configuration's
// load on `fd`, with the same bounded, said wait: only a process holding the
// file open for writing can hold it off, never a flock. Where `writer_beside`
// is given, the wait lasts while it names something as well: a copy of the
// file's old bytes that another process holds exclusively (a writer that
// takes flock alone, seen by what it leaves beside the file), which the
// messages then name, and so does `*held_by` after a vain wait ("" when
// the file's own lock held it off). Let go when the descriptor is closed
// through the table, once the file is read.
bool locks_read_configuration(int fd, const char *name,
                              const std::function<std::string()> &writer_beside = {},
                              std::string *held_by = nullptr);
// A rewrite of the configuration: the writes opened between these take the
// record write lock as well as flock, and ask the overwrite question once.
void locks_configuration_begin();
// Ends it: true when a write within it was held off by another's lock, or
// refused by the system (locks_configuration_refused).
bool locks_configuration_end();
// Whether a write of the configuration, in the bracket still open, was held
// off by another's lock or refused by the system.
bool locks_configuration_held_off();
// Within the bracket: whether `error`, the failure of the open of the
// configuration `name` or of putting its new file in place, means that the
// user may not change it (EACCES, EPERM: another's file, a read-only or
// immutable one) or that its file system is read-only (EROFS). The old
// file then stays as it is, standard error and the warning handler say so
// once, and the write counts as held off. False for any other failure and
// outside the bracket: that failure stays the caller's.
bool locks_configuration_refused(const char *name, int error);
// The overwrite question of the rewrite of the configuration is asked once
// within the bracket: the answer it was given (1 to take the file, 0 to
// refuse it), which stands for every later question there, or -1 while
// none was given or outside the bracket.
int locks_configuration_answer();
void locks_configuration_answered(int taken);

// A save asks the overwrite question once too, whichever drivers it passes
// (overwrite.cpp): an answer stands for the name's later questions until
// the open that asked it ends, so the drivers after the one that asked, in
// the switch's search, take it unasked. A driver that writes its bytes out
// at close through another driver settles that open's question with the
// answer it was given at its own open. streamio_overwrite_settled gives the
// standing answer for `name` (1 or 0), or -1 when there is none. The switch
// marks the start of its search for an open's driver
// (streamio_overwrite_search: only then is an answer kept) and forgets the
// answer at the end of every open.
int streamio_overwrite_settled(const char *name);
void streamio_overwrite_settle(const char *name, int taken);
void streamio_overwrite_search();
void streamio_overwrite_forget();

// The end of a write in place on `fd`: it is closed (and the file let go)
// once no write of the file is left in the run; the run's readers of the
// file then take their shared locks back.
void locks_end_write(int fd);
// The one way to close a descriptor of a regular file: at once, or, while
// the run writes that file in place, once the write ends, since closing any
// descriptor of a file drops the process's record locks on it (and on NFS
// its flock). A descriptor that holds a lock lets it go. close's result (0
// when deferred).
int locks_close(int fd);
// The same for a stream over such a descriptor: fclose's result.
int locks_close_stream(FILE *fp);
// Ends every bracket of reads that take no lock.
void locks_unlocked_reads_abandon();
// Says on standard error, and to the warning handler, what became of a file
// the run loads or writes.
void locks_say(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The id of this process, which names the run's copies and new files and
// tells them from those of other runs: the run's own (system_getpid), asked
// of the kernel once and again in the child of a fork. The run makes no
// other child that runs its code (a program is started by posix_spawn).
pid_t locks_own_pid();
// The same in a signal handler, asked of the kernel at the call.
pid_t locks_own_pid_in_handler();
