// The namespace is made by the child itself (unshare, every mount made
// private so nothing leaks to the host, then a tmpfs over /proc); programs
// go through unshare(1) and a shell, which mounts the tmpfs and then execs
// the program, through setpriv(1) when it runs as another user.
#include "namespace.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool private_mounts() {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool enter_namespace() {
    return private_mounts() && mount("none", "/proc", "tmpfs", 0, "mode=0555") == 0;
}

} // namespace

std::string mount_private(const char *type, const std::string &top) {
    if (private_mounts() && mount("none", top.c_str(), type, 0, nullptr) == 0) return "";
    return std::string("a ") + type + " cannot be mounted in a mount namespace here (" + strerror(errno) +
           ")";
}

std::string without_proc_unavailable() {
    if (geteuid() != 0) return "needs root for a private mount namespace";
    const int result = run_without_proc([] { return access("/proc/self", F_OK) == 0 ? 1 : 0; });
    if (result < 0) return "unshare or the tmpfs over /proc is refused here";
    if (result != 0) return "/proc stays visible inside the namespace";
    return "";
}

int run_without_proc(const std::function<int()> &body) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (!enter_namespace()) _exit(255);
        _exit(body() & 0xff);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
    return WEXITSTATUS(status);
}

NamespaceCommand without_proc_command(const std::string &program, const std::vector<std::string> &args,
                                      uid_t uid, gid_t gid) {
    NamespaceCommand command{"/usr/bin/unshare", {"-m", "--propagation", "private", "/bin/sh", "-c"}};
    std::string script = "mount -t tmpfs -o mode=0555 none /proc || exit 125; exec ";
    if (uid != 0)
        script += "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(gid) +
                  " --clear-groups -- ";
    command.args.push_back(script + "\"$0\" \"$@\"");
    command.args.push_back(program);
    command.args.insert(command.args.end(), args.begin(), args.end());
    return command;
}
