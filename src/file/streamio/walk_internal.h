// The checked walk of a name the user gave, shared by every open of the
// stream drivers over the C library: the name is resolved one component at
// a time with openat, a link is followed only where a shared sticky
// directory allows it, and the entry opened must be the one checked.
#pragma once

#include <string>
#include <sys/stat.h>

// A name resolved: its directory, held open, and its last component.
struct walked_t {
    int dir = -1;
    std::string leaf;
    bool exists = false;
    struct stat status {}; // the entry `leaf` names, when it exists
};

// Forgets the refusal of an earlier walk or open.
void walk_reset();
// This module's reason for refusing the last walk or open, or null where
// errno alone says why.
const char *walk_refusal();
// Whether the last refusal was a name that changed between its check and
// its open outside a shared sticky directory: the user's own doing (a run
// beside this one replacing the same file), so the open may be made again.
bool walk_may_retry();

bool walk_same_inode(const struct stat &a, const struct stat &b);
// A sticky directory that everyone may write, such as /tmp.
bool walk_shared(const struct stat &dir);

// Walks `name` from the working directory (or the root). False with errno
// (and a refusal where it is a rule of this module) when it may not be used.
bool walk_name(const char *name, walked_t *out);
// Opens the entry the walk found with `flags`, following no link and never
// waiting on a FIFO another user could have put there; the file opened must
// be the one seen. -1 with errno (and a refusal).
int walk_open_checked(const walked_t &walked, int flags);

// A unique name beside `leaf` for a file of this process:
// ".<leaf>.<pid>.<n>.<kind>", the leaf shortened where it would not fit.
std::string walk_sibling_name(const std::string &leaf, const char *kind);
