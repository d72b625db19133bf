// Black-box runs of the lumitrek program: each Sandbox is a fresh temporary
// directory that becomes the program's working directory; a run captures
// standard output, standard error and the exit status.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

struct RunOptions {
    std::string input;                                    // fed to standard input
    bool close_input = true;                              // close stdin after the input
    std::vector<std::pair<std::string, std::string>> env; // extra environment
    std::string cwd;         // working directory relative to the sandbox (empty: the sandbox)
    int signal = 0;          // send this signal ...
    std::string signal_when; // ... once stdout or stderr holds this text
    pid_t signal_pid = 0;    // ... to this process, when set, not the run
    // Called once, while the run goes on, as soon as stdout or stderr holds
    // `act_when`: a test acts on what the run says (lets go of a lock once
    // the run says that it waits), never after a number of seconds.
    std::function<void()> act;
    std::string act_when;
    int timeout_seconds = 60;
    // When above 0: the largest file the program may write, as on a full
    // disk (a write beyond it fails with EFBIG; SIGXFSZ is ignored).
    long file_size_limit = 0;
};

struct RunResult {
    int status = -1; // exit status, or -1 when killed by a signal
    int signal = 0;  // the terminating signal, 0 when it exited
    std::string out;
    std::string err;
};

// One setting of a test configuration: the header's name as written in the
// file (for example "lumitrek.message.handling"), a key and its value.
struct ConfigSetting {
    std::string header;
    std::string key;
    std::string value;
};

class Sandbox {
  public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    const std::string &dir() const { return dir_; }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    void write(const std::string &name, const std::string &content) const;
    std::string read(const std::string &name) const;
    bool exists(const std::string &name) const;

    // Writes the test configuration "lumitrek" into the sandbox: every path
    // placeholder names a directory inside the sandbox (created here), the
    // random seed is fixed (seed.rand 1000), the system cache holds the noise
    // and CRC-32 tables together (8192 bytes) and messages are handled as by
    // default. Each setting replaces the value of its key, or adds the key
    // (and its header) at the end; an empty value removes the key.
    void write_config(const std::vector<ConfigSetting> &settings = {}) const;

    // Runs the program with the arguments (argv[0] is added). lumitrek_env and
    // Lumitrek_ini are cleared unless options.env sets them.
    RunResult run(const std::vector<std::string> &args, const RunOptions &options = {}) const;
    RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                          const RunOptions &options = {}) const;

  private:
    std::string dir_;
};

// The built program and the source tree, as configured by CMake.
std::string lumitrek_binary();
std::string source_dir();

// Copies the file or the tree `from` (of the checkout or the build) to `to`,
// with the modes of a checkout and a build made under umask 022: each folder
// it makes 0755, each file 0755 where its source may be run and 0644
// otherwise. A plain copy keeps its source's modes, which are those of
// whoever checked out or built the tree; the folders that are there already
// keep theirs, and files there are replaced.
void copy_with_shipped_modes(const std::string &from, const std::string &to);

// Runs `args` in the sandbox and sends `sig` to the run at the first change
// to `name` in the sandbox's top directory: its new file created beside it,
// or the file itself modified in place. A run that ends well before the
// signal reaches it (on a busy machine the watcher may get the processor
// only once the save is done) shows nothing: where `prepare` is given, it
// sets the files up before each run, up to 20 runs, until one does not end
// so; false from it ends the tries.
RunResult signal_at_first_change(const Sandbox &box, const std::vector<std::string> &args,
                                 const std::string &name, int sig, const std::function<bool()> &prepare = {});

// The path settings that put every directory of the configuration in
// `home` (created here), for Sandbox::write_config.
std::vector<ConfigSetting> home_paths(const std::string &home);

// Writes a flat true-colour PPM picture of `width` x `height` into the
// sandbox, for the meta command's loads and saves.
void write_ppm(const Sandbox &box, const std::string &name, int width, int height);

// A 4 x 4 true-colour Targa file whose every pixel is `value`.
std::string tiny_targa(unsigned char value);

// Another user for the tests that run as root: nobody and its primary
// group. False when the tests do not run as root or there is no nobody.
// The users of the rows of several users: bare numbers without an entry
// in the account database (a refusal names them "uid N"), the first two
// members of a team group that has no entry either.
struct TestUser {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};
namespace test_users {
constexpr gid_t team = 2100;
inline const TestUser root{0, 0, {}};
inline const TestUser alice{2001, 2001, {team}};
inline const TestUser bob{2002, 2002, {team}};
inline const TestUser carol{2003, 2003, {}};
} // namespace test_users

struct Other {
    uid_t uid = 0;
    gid_t gid = 0;
};
bool other_user(Other *other);

// Runs `body` in a forked child as `uid` and `gid` with the supplementary
// `groups` (and `mask` as its umask, unless it is -1), within 30 seconds:
// true when the child could become that user and `body` gave true.
bool in_child_as(uid_t uid, gid_t gid, const std::vector<gid_t> &groups, const std::function<bool()> &body,
                 int mask = -1);

// Runs `body` in a forked child and puts the text it returned in `text`:
// false when the child could not be made or did not hand over all of it.
bool text_from_child(const std::function<std::string()> &body, std::string *text);

// Writes `bytes` to the file `name` as whoever runs it (a child of
// in_child_as): true when all of it was written and closed.
bool put_file(const std::string &name, const std::string &bytes);

// Record locks (fcntl, the process's own, over the whole file) that a
// LockHolder takes beside or instead of flock's LOCK_SH and LOCK_EX. A
// record write lock needs the file open for writing: it stands for a writer
// of the file, such as a run rewriting the configuration in place.
constexpr int RECORD_READ = 0x100, RECORD_WRITE = 0x200;

// What a LockHolder does to the file once it holds its locks, as a writer
// in place does (with the file open for writing): it leaves the file half
// written, and at SIGTERM writes `whole` back, removes its copy and lets go.
struct HeldWrite {
    std::string whole;        // the file's whole bytes: written back at SIGTERM
    bool halve = false;       // the file cut to half of `whole`
    std::string over_start;   // or these bytes written over its start, the length kept
    bool copy_beside = false; // a copy of `whole` beside it, as ".<name>.<pid>.0.old",
                              // which it holds (flock, exclusive) until it removes it
};

// A process that holds advisory locks on a file (flock `operation`, shared
// or exclusive, and/or a record lock) until it is let go or goes (killed,
// by the test or through RunOptions::signal_pid, or ended by SIGTERM, after
// which it has put back what `write` changed): as `user` (root, or another
// user whose number is also its group's). It dies with the test that made
// it.
class LockHolder {
  public:
    LockHolder(const std::string &path, int operation, uid_t user = 0, const HeldWrite &write = {});
    ~LockHolder();
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
    bool held() const { return held_; }
    pid_t pid() const { return pid_; }
    // Lets go of the lock: the holder is gone once this returns.
    void release();
    // Ends the holder by SIGTERM (unless it had it already): true when it
    // put the file back whole, removed its copy and let go.
    bool finish();

  private:
    pid_t pid_ = -1;
    bool held_ = false;
};

// Counts the lines of text that match the regular expression.
int count_matches(const std::string &text, const std::string &regex);
bool contains(const std::string &text, const std::string &part);
