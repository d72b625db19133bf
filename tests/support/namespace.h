// Runs as real root in a private mount namespace whose /proc is an empty
// tmpfs, as in a chroot, a minimal container or a build sandbox without the
// process file system: a function in a forked child, or a program through
// unshare(1), optionally as another user. The host's /proc is untouched.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// "" when such a namespace can be made here; else why not (not root,
// unshare or mount refused), for a test's skip message.
std::string without_proc_unavailable();

// Runs `body` in a forked child inside such a namespace and gives its
// result (0 to 255), or -1 when the namespace could not be made or the
// child died.
int run_without_proc(const std::function<int()> &body);

// For a forked child: a mount namespace of its own with a new, empty file
// system of `type` on `top`. "" when done, else why not.
std::string mount_private(const char *type, const std::string &top);

// The program and arguments, for Sandbox::run_program, that run `program`
// with `args` inside such a namespace: as root, or with `uid` and `gid` as
// real and effective ids and no supplementary groups.
struct NamespaceCommand {
    std::string program;
    std::vector<std::string> args;
};
NamespaceCommand without_proc_command(const std::string &program, const std::vector<std::string> &args,
                                      uid_t uid = 0, gid_t gid = 0);
