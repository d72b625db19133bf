// The run's locks: a table row per descriptor of a regular file that holds
// (or is owed) a lock of this run, with the file's device and inode, so the
// run never waits for itself nor asks the kernel's lock table. Loads hold
// flock shared, writes in place flock exclusive; the configuration's load a
// record read lock, its rewrite in place a record write lock beside flock:
// the open file description's (F_OFD_SETLK), else the process's.
#include "file/streamio/locks_internal.h"

#include "core/message.h"
#include "file/streamio/streamio.h"
#include "file/streamio/walk_internal.h"
#include "platform/system.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

static const char *source_ident = "streamio";

namespace {

// A reader holds the file shared, by flock or (the configuration's load) by
// a record read lock; the first writer in place holds it exclusive, a second
// writer of the same file in the run rides on it. While the run writes a
// file in place its readers hold nothing, and a descriptor its user is done
// with stays open (`done`) until the last write of the file ends.
struct held_t {
    dev_t device;
    ino_t inode;
    int fd;
    bool writer;
    bool by_flock;    // its lock is (or is owed as) a flock
    bool by_record;   // ... a record lock
    bool locked;      // this descriptor holds its lock now
    bool done;        // its user is done with it: closed once no write of the file is left
    FILE *stream;     // the stream to close then, or null for the descriptor alone
    std::string name; // as the user named it
};

std::vector<held_t> held;
// How many brackets of reads that take no lock are open.
int unlocked_reads;
// How many brackets of writes of the configuration are open, whether a
// write within them was held off, and the answer its overwrite question was
// given (-1: none yet).
int configuration_writes;
bool configuration_held_off;
int configuration_answer = -1;
// The file this run last waited for in vain: not waited for again.
struct stat given_up {};

// The bound of the wait for another process's lock. The development build's
// tests may shorten it through the environment (WREN_TEST_LOCK_WAIT_MS); a
// release build always waits the whole bound.
int lock_wait_ms() {
#if WREN_DEVELOPMENT
    static const int bound = [] {
        const char *given = getenv("WREN_TEST_LOCK_WAIT_MS");
        const long value = given ? strtol(given, nullptr, 10) : 0;
        return value > 0 && value < locks_wait_ms ? static_cast<int>(value) : locks_wait_ms;
    }();
    return bound;
#else
    return locks_wait_ms;
#endif
}

long long monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool same_file(const held_t &row, const struct stat &status) {
    return row.device == status.st_dev && row.inode == status.st_ino;
}

struct stat file_of(const held_t &row) {
    struct stat status {};
    status.st_dev = row.device;
    status.st_ino = row.inode;
    return status;
}

held_t *held_row(int fd) {
    for (held_t &row : held)
        if (row.fd == fd) return &row;
    return nullptr;
}

// Whether the row still names its file: a reader made unreadable names
// another one.
bool still_open(const held_t &row) {
    struct stat now {};
    return fstat(row.fd, &now) == 0 && same_file(row, now);
}

// Whether a write in place of the file is under way in this run.
bool run_writes(const struct stat &status) {
    for (const held_t &row : held)
        if (row.writer && !row.done && same_file(row, status)) return true;
    return false;
}

void record_lock(int fd, const struct stat &status, const held_t &kind, bool locked, const char *name) {
    held_t row = kind;
    row.device = status.st_dev;
    row.inode = status.st_ino;
    row.fd = fd;
    row.locked = locked;
    row.done = false;
    row.stream = nullptr;
    row.name = name ? name : "";
    if (held_t *old = held_row(fd))
        *old = std::move(row);
    else
        held.push_back(std::move(row));
}

// Whether a lock call failed because another process holds the file. Any
// other failure (a file system that keeps no such locks) leaves the file
// unguarded, as before there were any.
bool held_elsewhere(int error) {
    return error == EWOULDBLOCK || error == EAGAIN || error == EACCES;
}

bool try_flock(int fd, int operation) {
    int result;
    while ((result = flock(fd, operation | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return result == 0 || !held_elsewhere(errno);
}

// A record lock of `type` over the whole file, without blocking. The open
// file description's own where the kernel has it: no close of another
// descriptor of the file lets it go, and it is never inherited by a program
// the run starts without the descriptor. Else the process's.
bool try_record(int fd, short type) {
    static bool process_locks = false;
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    for (;;) {
        if (fcntl(fd, process_locks ? F_SETLK : F_OFD_SETLK, &lock) == 0) return true;
        if (errno == EINTR) continue;
        if (errno == EINVAL && !process_locks) {
            process_locks = true;
            continue;
        }
        return !held_elsewhere(errno);
    }
}

// Takes the row's lock again, without waiting.
bool relock(held_t &row) {
    const bool exclusive = row.writer;
    row.locked = (!row.by_record || try_record(row.fd, exclusive ? F_WRLCK : F_RDLCK)) &&
                 (!row.by_flock || try_flock(row.fd, exclusive ? LOCK_EX : LOCK_SH));
    return row.locked;
}

void unlock(held_t &row) {
    if (row.by_flock) flock(row.fd, LOCK_UN);
    if (row.by_record) try_record(row.fd, F_UNLCK);
    row.locked = false;
}

// Whether the row is one of the run's readers of the file, open and owed
// its lock.
bool owed_reader(const held_t &row, const struct stat &status) {
    return !row.writer && !row.done && !row.locked && same_file(row, status) && still_open(row);
}

// The run's readers of the file let go of their locks: a writer's exclusive
// lock meets its own run's shared ones, and neither flock nor a description's
// record lock moves from one descriptor to another.
void readers_let_go(const struct stat &status) {
    for (held_t &row : held)
        if (!row.writer && row.locked && same_file(row, status) && still_open(row)) unlock(row);
}

// The run's readers of the file that are owed their lock take it back
// without waiting: false when one cannot.
bool readers_take_back(const struct stat &status) {
    bool all = true;
    for (held_t &row : held)
        if (owed_reader(row, status) && !relock(row)) all = false;
    return all;
}

// Tries `attempt` until it succeeds, saying on standard error that the run
// waits for `name`, for up to the bound; or, where the first try leaves
// `*beside` naming a copy of its old bytes, for that copy. A file this run
// has waited for in vain once is not waited for again. The pause between
// tries stays short: a waiter whose pauses grew would lose every free
// moment of the file to runs that began waiting after it, and several runs
// taking turns on one file would end it while each of them gets through.
template <typename Attempt>
bool wait_for(const struct stat &status, const char *name, Attempt attempt,
              const std::string *beside = nullptr) {
    if (attempt()) return true;
    if (walk_same_inode(status, given_up)) return false;
    const int bound = lock_wait_ms();
    if (beside && !beside->empty())
        locks_say("'%s' is locked exclusively by another process writing '%s' in place, waiting up to %d "
                  "seconds for it",
                  beside->c_str(), name, (bound + 999) / 1000);
    else
        locks_say("'%s' is locked by another process, waiting up to %d seconds for it", name,
                  (bound + 999) / 1000);
    const long long deadline = monotonic_ms() + bound;
    for (;;) {
        const long long left = deadline - monotonic_ms();
        if (left <= 0) break;
        const long long pause = std::min(locks_retry_ms, left);
        const timespec nap = {static_cast<time_t>(pause / 1000), static_cast<long>(pause % 1000) * 1000000};
        nanosleep(&nap, nullptr);
        if (attempt()) return true;
    }
    given_up = status;
    return false;
}

// Makes `fd` unreadable while its number stays its user's to close: it
// becomes an empty event counter, whose reads fail (EAGAIN). A descriptor
// slot is freed first where none is left.
void make_unreadable(int fd) {
    int nothing = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (nothing < 0) {
        close(fd);
        nothing = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    if (nothing < 0 || nothing == fd) return;
    dup3(nothing, fd, O_CLOEXEC);
    close(nothing);
}

// Before anything reads them again, the run's readers of the file that are
// owed their lock take it back, waiting for it as a load does. A reader that
// cannot is made unreadable, and standard error says that its file is not
// read: it never reads what another process may be writing.
void readers_take_back_or_fail(const struct stat &status) {
    if (readers_take_back(status)) return;
    std::string name;
    for (const held_t &row : held)
        if (owed_reader(row, status)) name = row.name;
    if (wait_for(status, name.c_str(), [&] { return readers_take_back(status); })) return;
    for (held_t &row : held)
        if (owed_reader(row, status)) {
            make_unreadable(row.fd);
            locks_say("'%s' is locked by another process, it is not read", row.name.c_str());
        }
}

// Once no write of the file is left: closes the descriptors kept for the
// writes (the one holding the file exclusive among them), then the readers
// still open take their shared locks back.
void settle(const struct stat &status) {
    if (run_writes(status)) return;
    for (size_t i = 0; i < held.size();) {
        held_t &row = held[i];
        if (!row.done || !same_file(row, status)) {
            i++;
            continue;
        }
        if (row.stream)
            fclose(row.stream);
        else
            close(row.fd);
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
    }
    readers_take_back_or_fail(status);
}

// Closes `fd` (with `stream` over it, when there is one) through the table.
int close_held(int fd, FILE *stream) {
    held_t *row = fd >= 0 ? held_row(fd) : nullptr;
    if (row && row->writer) {
        row->stream = stream;
        locks_end_write(fd);
        return 0;
    }
    // Only a write in place under way holds a close back.
    const bool writes =
        std::any_of(held.begin(), held.end(), [](const held_t &h) { return h.writer && !h.done; });
    struct stat status {};
    const bool regular = row || (writes && fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode));
    if (row) status = file_of(*row);
    if (writes && regular && run_writes(status) && (!row || still_open(*row))) {
        // Closed once the write ends: closing it now would let the writer's
        // record lock go, and on NFS its flock.
        if (!row) {
            held.push_back(
                held_t{status.st_dev, status.st_ino, fd, false, false, false, false, true, stream, ""});
        } else {
            row->done = true;
            row->stream = stream;
        }
        return 0;
    }
    if (row) {
        // A record lock goes with the descriptor's description, which a
        // child may share: it is let go first. A flock goes with the close.
        if (row->by_record && row->locked && still_open(*row)) unlock(*row);
        held.erase(held.begin() + (row - held.data()));
    }
    return stream ? fclose(stream) : close(fd);
}

bool on_nfs(int fd) {
    struct statfs info {};
    return fstatfs(fd, &info) == 0 && info.f_type == NFS_SUPER_MAGIC;
}

} // namespace

namespace {

// How many loads the run gave up for another process's lock.
unsigned loads_refused;

// A reader's lock on `fd`: flock shared, or, `by_record`, the configuration's
// record read lock, taken once `writer_beside` names nothing too. Brackets of
// reads that take no lock leave out flock's. `*held_by` receives the copy
// that held a vain wait off.
bool take_reader(int fd, const char *name, bool by_record,
                 const std::function<std::string()> &writer_beside = {}, std::string *held_by = nullptr) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return true;
    held_t reader{};
    reader.by_flock = !by_record;
    reader.by_record = by_record;
    // A file this run writes in place is held by that write.
    if (run_writes(status)) {
        record_lock(fd, status, reader, false, name);
        return true;
    }
    if (!by_record && unlocked_reads > 0) return true;
    // The copy beside the file that held it off at the last try, if it was one.
    std::string beside;
    const auto take = [fd, by_record, &writer_beside, &beside] {
        beside.clear();
        if (!by_record) return try_flock(fd, LOCK_SH);
        if (!try_record(fd, F_RDLCK)) return false;
        if (writer_beside) beside = writer_beside();
        return beside.empty();
    };
    if (wait_for(status, name, take, &beside)) {
        record_lock(fd, status, reader, true, name);
        return true;
    }
    if (held_by) *held_by = beside;
    if (!beside.empty())
        locks_say("'%s' is locked exclusively by another process writing '%s' in place, '%s' is not read",
                  beside.c_str(), name, name);
    else
        locks_say("'%s' is locked by another process, it is not read", name);
    loads_refused++;
    errno = EWOULDBLOCK;
    return false;
}

} // namespace

bool locks_take_shared(int fd, const char *name) {
    return take_reader(fd, name, false);
}

unsigned locks_loads_refused() {
    return loads_refused;
}

bool locks_read_configuration(int fd, const char *name, const std::function<std::string()> &writer_beside,
                              std::string *held_by) {
    return take_reader(fd, name, true, writer_beside, held_by);
}

bool locks_take_exclusive(int fd, const char *name) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return true;
    held_t writer{};
    writer.writer = true;
    writer.by_record = configuration_writes > 0;
    writer.by_flock = !writer.by_record || !on_nfs(fd);
    // A second stream of this run on the same file goes on under the
    // first's lock.
    if (run_writes(status)) {
        record_lock(fd, status, writer, false, name);
        return true;
    }
    held_t trying = writer;
    trying.fd = fd;
    // The run's readers keep their locks while the writer waits: they let
    // go only for each try, and take them back at once when it fails.
    const auto attempt = [&] {
        readers_let_go(status);
        if (relock(trying)) return true;
        unlock(trying);
        readers_take_back(status);
        return false;
    };
    if (wait_for(status, name, attempt)) {
        record_lock(fd, status, writer, true, name);
        return true;
    }
    if (writer.by_record) configuration_held_off = true;
    locks_say("'%s' is locked by another process, the old file is intact", name);
    readers_take_back_or_fail(status);
    errno = EWOULDBLOCK;
    return false;
}

void locks_configuration_begin() {
    if (configuration_writes++ > 0) return;
    configuration_held_off = false;
    configuration_answer = -1;
}

bool locks_configuration_held_off() {
    return configuration_writes > 0 && configuration_held_off;
}

bool locks_configuration_end() {
    if (configuration_writes > 0) configuration_writes--;
    return configuration_held_off;
}

bool locks_configuration_refused(const char *name, int error) {
    if (configuration_writes == 0 || (error != EACCES && error != EPERM && error != EROFS)) return false;
    configuration_held_off = true;
    locks_say("'%s' may not be written (%s), the configuration is left as it is", name, strerror(error));
    return true;
}

int locks_configuration_answer() {
    return configuration_writes > 0 ? configuration_answer : -1;
}

void locks_configuration_answered(int taken) {
    if (configuration_writes > 0 && configuration_answer < 0) configuration_answer = taken ? 1 : 0;
}

void locks_end_write(int fd) {
    held_t *row = held_row(fd);
    if (!row || !row->writer) {
        locks_close(fd);
        return;
    }
    row->done = true;
    settle(file_of(*row));
}

int locks_close(int fd) {
    return close_held(fd, nullptr);
}

int locks_close_stream(FILE *fp) {
    return close_held(fileno(fp), fp);
}

void streamio_unlocked_reads_begin() {
    unlocked_reads++;
}

void streamio_unlocked_reads_end() {
    if (unlocked_reads > 0) unlocked_reads--;
}

void locks_unlocked_reads_abandon() {
    unlocked_reads = 0;
    configuration_writes = 0;
}

void locks_say(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    if (vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';
    va_end(args);
    message_warn_stderr(source_ident, __FILE__, __LINE__, text);
    XWARNING("%s", text);
}

pid_t locks_own_pid() {
    return static_cast<pid_t>(system_getpid());
}

pid_t locks_own_pid_in_handler() {
    return static_cast<pid_t>(syscall(SYS_getpid));
}
