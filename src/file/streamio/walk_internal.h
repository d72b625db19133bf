// The checked walk of a name the user gave, shared by every open of the
// stream drivers over the C library: the name is resolved one component at
// a time with openat (or, where it has no link, by the kernel in one call),
// a link is followed only where a shared directory allows it, and the entry
// opened must be the one checked. Within one operation of the stream switch
// a name is walked once and its result remembered.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// A name resolved: its directory, held open, and its last component.
struct walked_t {
    std::string name; // as walked
    int dir = -1;
    std::string dir_path; // the path the walk reached `dir` by, where it was walked (for its ACL)
    std::string leaf;
    bool exists = false;
    struct stat status {}; // the entry `leaf` names, when it exists
    // `leaf` is a kernel link (/dev/stdout leads to one): `status` is what
    // the kernel resolves it to, and `descriptor` the run's own descriptor
    // it stands for, or -1 when it stands for none. Also set for a name of
    // the process file system that does not exist (a descriptor not open).
    bool kernel = false;
    int descriptor = -1;
    // `dir` is shared (see walk_others_may_write), or another user's
    // directory below a shared one: there only links of this process's user
    // and root are followed, and only files and FIFOs of the user and of
    // `trusted_owner` are opened or written.
    bool shared = false;
    uid_t trusted_owner = 0;
    // `shared` by the second rule: another user's directory below a shared one.
    bool below_shared = false;
    // The shared directory that makes `dir` shared is sticky.
    bool sticky = false;
    // `leaf` is another user's regular file that a save may replace only by
    // a rename (walk_name_to_replace): never written in place.
    bool foreign = false;
};

// How many times a name that changed between its check and its open is
// walked again where that may be retried.
constexpr int walk_attempts = 8;

// Forgets the refusal of an earlier walk or open.
void walk_reset();
// This module's reason for refusing the last walk or open, or null where
// errno alone says why.
const char *walk_refusal();
// Whether the last refusal was a name that changed between its check and
// its open outside a shared directory: the user's own doing (a run
// beside this one replacing the same file), so the open may be made again.
bool walk_may_retry();

bool walk_same_inode(const struct stat &a, const struct stat &b);
// A sticky directory that its group or everyone may write (/tmp, a team's
// 3775 directory): there only an entry's owner (and the directory's) may
// replace it, which the trust checks rely on for the directories above a
// trusted file.
bool walk_shared(const struct stat &dir);
// A shared directory, the one rule of the walk for links, FIFOs and files:
// one that another user may write, sticky or not. By its owner, when that
// is neither this process's user nor root (root's run in a user's folder:
// the user); by everyone; or, where the group-write bit is set, by its
// group (unless the group counts as the owner's own, as the trust checks
// judge it, once per run) or an entry of its access ACL, read through the
// O_PATH descriptor `fd` and the path it was reached by. A 2775 team
// folder is shared; a 0775 home of the user's private group is not.
bool walk_others_may_write(const struct stat &dir, int fd, const std::string &path);

// Forgets every remembered walk: called where this process creates, renames
// or removes a name, and at every close of a stream.
void walk_forget();

// Walks `name` from the working directory (or the root). False with errno
// (and a refusal where it is a rule of this module) when it may not be used:
// in a shared directory a FIFO, or for `writing` an existing regular file,
// that belongs to neither the user nor the directory's owner is refused,
// naming its owner. Inside an operation of the stream switch the walk of a
// name is made once and its result given again (with a new descriptor of
// the same directory).
bool walk_name(const char *name, walked_t *out, bool writing = true);
// The same for a save that replaces the file whole. Where the kernel lets
// the user put a new file in its place, in a shared directory that is not
// sticky and is not another user's directory below a shared one (a team's
// 2775 folder), another user's regular file with one link, which the user
// may write, is let through with `foreign` set: the save makes a new file of
// the user's and renames it over the name, never writing that file.
// Root's run never replaces another user's file so.
bool walk_name_to_replace(const char *name, walked_t *out);
// Walks `name` to the folder it names and ends there: `dir` is that folder
// itself, held open, with an empty `leaf`; a link on the way (the folder's
// own name included) is followed as walk_name follows one, and nothing
// inside the folder is looked at. False with errno (and a refusal) as
// walk_name.
bool walk_folder(const char *name, walked_t *out);
// Looks again at the name that `walked` (from walk_name_to_replace) found
// free, where an entry appeared since: a save's rename met it. `walked`
// then describes that entry, with `foreign` set for a teammate's file that
// walk_name_to_replace would let a save replace. 1 when the save may take
// the name: its user's own entry, any entry outside a shared directory, or
// such a teammate's file; 0 when the name is free again; -1 with errno (and
// a refusal naming the owner of another user's entry) otherwise.
int walk_judge_appeared(walked_t *walked);
// A save's name that changed between its check and its open in a shared
// directory (the last refusal, which walk_may_retry does not let pass):
// walked again into `out` as walk_name_to_replace walks it, only where it
// now holds the user's own regular file with no other link, which a run of
// hers beside this one put there. False otherwise, refused as a change.
bool walk_again_to_own(const char *name, walked_t *out);
// The refusal of a name that changed between its check and its open.
const char *walk_name_changed();
// Opens the entry the walk found with `flags`, following no link (but a
// kernel link, through the kernel) and never waiting on a FIFO that was not
// checked as one; the file opened must be the one seen (and O_TRUNC empties
// it only then). A missing entry is created, with O_CREAT in `flags`, only
// as a new file. A kernel link to one of the run's own descriptors gives a
// duplicate of it (its offset shared), whose access mode must allow
// `flags`; a regular file behind it is read through a new open, from its
// start. -1 with errno (and a refusal).
int walk_open_checked(const walked_t &walked, int flags);
// Walks `name` and opens it with `flags` as above, walking again where a
// change may be retried. -1 with errno (and a refusal).
int walk_open_name(const char *name, int flags);
// The same for reading a regular file only, one of the caches' or a
// comparison: a FIFO, device or kernel link is not opened (EINVAL).
int walk_open_file(const char *name);
// The same for a regular file that may be named through a kernel link (the
// configuration): looked at first, so a FIFO or device is never opened.
int walk_open_regular(const char *name);

// Whether `name` leads to a file this process may open for reading: opened
// once through the checked walk (never asked of a FIFO or device, whose
// open would wait or act), and the answer remembered for the operation.
bool walk_can_read(const char *name);

// A unique name beside `leaf` for a file of this process:
// ".<leaf>.<pid>.<n>.<kind>". Where that would not fit a directory entry
// the leaf is cut and followed by "~" and 16 hexadecimal digits of a digest
// of the whole leaf, so a name belongs to one leaf only.
std::string walk_sibling_name(const std::string &leaf, const char *kind);

// Removes `name`'s own entry (a link itself, never what it leads to) with
// unlinkat on the directory the checked walk opened: only when it is still
// the entry the walk saw and, given `opened`, is that file or a link to it.
// Root's run removes only root's own entries; another user's run removes
// whatever the kernel lets it remove. 1 when removed, 0 when there is
// nothing to remove, -1 with errno (and a refusal naming the owner of
// another user's entry, where that is why) when it is not removed.
int walk_remove(const char *name, const struct stat *opened = nullptr);

// Whether the last refusal was walk_remove's of another user's entry (root's
// run, or the kernel's refusal): the entry is there as it was checked.
bool walk_refused_removal();
// "a file of another user (bob)" for `entry`: a refusal's reason, valid
// until the next one.
const char *walk_foreign_entry(const struct stat &entry);

// Opens for reading the file the run has just made under a fixed name (the
// desktop image), through the checked walk: a link at its end is not
// followed and nothing is waited for. Only the user's own regular file with
// one link is opened; anything else is refused, naming what is there and
// its owner ("a FIFO of another user (bob)"). -1 with errno (and a refusal).
int walk_open_own(const char *name);

// Opens `name` for writing as a file made anew under a name the run has
// just removed (or found free), creating it O_CREAT | O_EXCL | O_NOFOLLOW
// on the walked directory. An entry found under the name (put there since,
// or left by a removal the system refused) is never followed nor written
// in a shared directory, unless it is the user's own regular file with no
// other link: a refusal, with its reason. Elsewhere, and for that file, it
// is the user's own doing (a run beside this one) and is walked and opened
// as walk_open_name opens it. -1 with errno (and a refusal).
int walk_open_fresh(const char *name, int flags);
// The same for a log, saying a refusal once on standard error.
int streamio_open_fresh(const char *name, int flags);
// The reason of the last refusal of streamio_remove_checked,
// streamio_open_checked or streamio_open_fresh, or null when the last one
// was not refused by a rule (errno then says why it failed).
const char *streamio_refusal();

// Says on standard error, once per name in a run, that `name` is refused
// for `action` ("read", "write", ...) and why. Written straight to the
// descriptor: a log's own refusal never comes back through a log.
void walk_say_refusal(const char *action, const char *name, const char *reason);
// The same with the walk's refusal of `name` in the current operation of
// the stream switch; nothing when the walk did not refuse it, or inside a
// streamio_quiet_scope.
void walk_say_refused(const char *action, const char *name);
// Why the walk refused `name` (as the stream switch expands it) in the
// current operation of the stream switch, or null when it did not.
const char *walk_refused_reason(const char *name);

// Removes a file the run restarts under a fixed name (a log) as walk_remove
// does. 0 when the name may be written anew (removed, not there, or a
// removal the system refused, which the open that follows meets); -1 when
// the walk refuses it (another user's entry, a name that changed), said
// once on standard error.
int streamio_remove_checked(const char *name);

// A failed open of the stream switch says on standard error why the walk
// refused its name (walk_say_refused). Within these brackets it does not:
// for a look at a name whose use names the refusal itself (a save's check
// of the old file's type, before the save's own failure says why).
void streamio_quiet_begin();
void streamio_quiet_end();
struct streamio_quiet_scope {
    streamio_quiet_scope() { streamio_quiet_begin(); }
    ~streamio_quiet_scope() { streamio_quiet_end(); }
    streamio_quiet_scope(const streamio_quiet_scope &) = delete;
    streamio_quiet_scope &operator=(const streamio_quiet_scope &) = delete;
};
// The name walk_sibling_name gives `leaf` with `suffix` (".<pid>.<n>.<kind>").
std::string walk_sibling_form(const std::string &leaf, const std::string &suffix);

// A run's logs. Each is restarted at its kind's first line and then held on
// one descriptor for the run's life, marked with an exclusive record lock
// (the open file description's, else the process's) that a user who may
// only read it cannot take. Another user's entry under a log's name is left
// to its owner: the run goes on without that log.

// Whether a live run holds the regular file the walk ended on: a record
// write lock on it, asked with a query that reports write locks only,
// through a descriptor opened for reading without following a link or
// waiting; where it cannot be opened, the kernel's lock table in /proc.
// 1 held, 0 not, -1 unknown (neither could be asked).
int walk_held_by_writer(const walked_t &walked);
// Marks the log open at `fd`: false when the mark cannot be set.
bool walk_mark_log(int fd);
// Restarts the log `name`: removes the old entry as walk_remove does, unless
// it is another user's that is left to its owner (root's run removes only
// root's own; in a sticky folder that is not the user's, the kernel keeps
// it; a regular file a live run holds is that run's log). 0 when the name
// is free for the log, 1 when it is left (the refusal gives the reason,
// naming the owner), -1 with errno (and a refusal) when it cannot be removed.
int walk_restart_log(const char *name);
// Opens the log `name` anew after its restart or its removal, as
// walk_open_fresh does; another user's entry found under the name (one that
// took it since) is never opened: -1 with walk_left_log() true.
int walk_open_log(const char *name, int flags);
// Whether the last refusal left a log to another user's entry.
bool walk_left_log();
// walk_restart_log for a log of the run: being left is said once on
// standard error with the reason and `note` (what becomes of its lines), a
// refusal as walk_say_refusal says it. The reason is kept for
// streamio_refusal.
int streamio_restart_log(const char *name, const char *note);
// walk_open_log for a log of the run, marking it; `left` tells that another
// user's entry holds the name (said once, with `note`).
int streamio_open_log(const char *name, int flags, const char *note, bool *left);
