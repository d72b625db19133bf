// What the checked walk (walk.cpp) shares with the rules of the run's logs
// (logs.cpp) and with no other module: the reason of the last refusal, the
// texts that name an entry and its owner, and the walk of a name to its
// last entry with the removal of what it found there.
#pragma once

#include "file/streamio/walk_internal.h"

#include <cerrno>
#include <cstddef>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace walk_private {

// Why the last walk or open was refused, where errno alone does not say it.
extern const char *refusal;
// A refused removal's reason, naming the entry's owner (walk_foreign_entry).
extern char removal_refusal[200];

// The user `uid` as a refusal names them: their name, or "uid N".
void owner_label(uid_t uid, char *owner, size_t size);
// "link", "FIFO", "file" or "entry": the kind a refusal names.
const char *kind_of(const struct stat &entry);
// Whether /proc is the process file system: a chroot, a minimal container
// or a build sandbox may have none.
bool proc_mounted();
// Keeps `why` (or none) as the reason streamio_refusal gives.
void keep_reason(const char *why);
// Forgets the remembered walk of one name (of every name for "").
void forget_name(const std::string &name);

// Walks `name` one component at a time, as the kernel's protected-links
// rule would: every link on the way is checked where it lies before it is
// read, every directory is opened without following a link and must be
// the one seen. The last entry is not yet checked for its use; with
// `keep_link` a link there is the entry, not followed. With `folder` a name
// that ends in "/." (or "/") ends the walk on the directory it names, `dir`
// held open with an empty `leaf`.
bool walk_components(const char *name, walked_t *out, bool keep_link = false, bool folder = false);

// Removes the entry the walk ended on when it is still the one seen and,
// given `opened`, that file or a link to it. Root's run removes only
// root's own entries; any other user's removes what the kernel lets it
// remove (no access check predicts that: root passes every one, and ACLs
// decide too), and a refusal of the kernel's names the entry's owner.
int remove_walked(const walked_t &walked, const struct stat *opened);

// Walks `name` to its last entry, a link there not followed, and hands it
// to `act`, whose result (-1 with errno on failure) it returns, the walked
// directory closed after; walked again while the walk may retry. A
// remembered walk of the name followed the last link, so it is forgotten
// first: what this takes is the link.
template <typename Act> int on_last_entry(const char *name, Act act) {
    if (!*name) {
        errno = ENOENT;
        return -1;
    }
    for (int attempt = 0; attempt < walk_attempts; attempt++) {
        walk_reset();
        forget_name(name);
        walked_t walked;
        int result = -1;
        if (walk_components(name, &walked, true)) {
            result = act(walked);
            const int error = errno;
            close(walked.dir);
            errno = error;
        }
        if (result >= 0 || !walk_may_retry()) return result;
    }
    return -1;
}

} // namespace walk_private
