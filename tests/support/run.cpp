// Black-box runner: fork, exec in the sandbox with pipes on the three
// standard streams, read both outputs with poll until the child ends, and
// optionally send a signal once an expected text has appeared. The test
// configuration is written in the configuration store's own file format;
// copies of the checkout's and the build's files get the modes of a umask 022
// tree, whoever made it.
#include "run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <future>
#include <poll.h>
#include <pwd.h>
#include <regex>
#include <sstream>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Copied entry by entry in run_program, so that the child's environment is this process's minus
// the cleared variables, plus the run's own.
extern char **environ;

std::string lumitrek_binary() {
    return LUMITREK_BIN;
}
std::string source_dir() {
    return LUMITREK_SOURCE_DIR;
}

// Recurses through directories. A folder gets 0755 only when create_directory reports that it made
// it, so folders already there keep their modes. A file gets 0755 when its owner-execute bit is
// set and 0644 otherwise: a source of 0700 becomes 0755, and a source of 0600 becomes 0644.
// fs::status follows symbolic links, so a link is copied as what it points to.
void copy_with_shipped_modes(const std::string &from, const std::string &to) {
    namespace fs = std::filesystem;
    const fs::file_status source = fs::status(from);
    if (fs::is_directory(source)) {
        if (fs::create_directory(to)) fs::permissions(to, fs::perms(0755));
        for (const fs::directory_entry &entry : fs::directory_iterator(from))
            copy_with_shipped_modes(entry.path().string(), (fs::path(to) / entry.path().filename()).string());
        return;
    }
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    const bool program = (source.permissions() & fs::perms::owner_exec) != fs::perms::none;
    fs::permissions(to, fs::perms(program ? 0755 : 0644));
}

Sandbox::Sandbox() {
    // mkdtemp fills in the XXXXXX in place; when it fails, dir_ stays empty and the destructor
    // removes nothing.
    char tmpl[] = "/tmp/lumitrek-run-XXXXXX";
    if (mkdtemp(tmpl)) dir_ = tmpl;
}

Sandbox::~Sandbox() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

void Sandbox::write(const std::string &name, const std::string &content) const {
    // Binary mode writes the bytes unchanged, and the default open mode replaces any earlier
    // content of the file.
    std::ofstream file(path(name), std::ios::binary);
    file << content;
}

std::string Sandbox::read(const std::string &name) const {
    std::ifstream file(path(name), std::ios::binary);
    std::stringstream buffer;
    buffer << file.rdbuf();
    return buffer.str();
}

bool Sandbox::exists(const std::string &name) const {
    return std::filesystem::exists(path(name));
}

// A value as the configuration reader takes it back: quoted when it holds a
// blank or one of the reader's punctuation characters.
static std::string config_token(const std::string &text) {
    // For example, "default" is written as it is, while a sandbox path with a blank in it, such as
    // "a b", becomes "\"a b\"".
    if (text.find_first_of(" \t#(),<=>[]{}") == std::string::npos) return text;
    return "\"" + text + "\"";
}

void Sandbox::write_config(const std::vector<ConfigSetting> &settings) const {
    using Entries = std::vector<std::pair<std::string, std::string>>;
    std::vector<std::pair<std::string, Entries>> headers = {
        {"lumitrek.message.handling",
         {{"error.type", "con"},
          {"warning.type", "log"},
          {"verbose.type", "log"},
          {"question.type", "log"},
          {"question.timeout", "-1"}}},
        // Room for the noise table and the CRC-32 table together, as shipped.
        {"lumitrek.runtime.system-cache", {{"cache.size", "8192"}}},
        {"lumitrek.runtime.random-seeds",
         {{"seed.rand", "1000"}, {"seed.save", "0"}, {"seed.incr", "false"}}},
        {"lumitrek.file.paths", {}},
        {"lumitrek.time.logging", {{"last.loadtime", "never"}, {"last.savetime", "never"}}},
    };
    // Index 3 is "lumitrek.file.paths" only because of the order of the list above; reordering the
    // headers would put the paths under another header.
    Entries &paths = headers[3].second;
    for (const char *dir : {"tmp", "bak", "bin", "cookies", "filters", "presets", "gfx"}) {
        std::filesystem::create_directories(path(dir));
        paths.emplace_back(std::string("$path.") + dir + "$", path(dir));
    }
    paths.emplace_back("$default.cookie$", "default");
    paths.emplace_back("$default.font$", path("gfx/default.fnt"));
    paths.emplace_back("$default.pigment$", path("gfx/default.pmap"));

    for (const ConfigSetting &setting : settings) {
        // A setting for an unknown header adds that header at the end, even when the value is
        // empty and nothing is removed; the header is then written with 0 entries.
        auto header = std::find_if(headers.begin(), headers.end(),
                                   [&](const auto &h) { return h.first == setting.header; });
        // The insert's returned iterator is used, because inserting may move every element of the
        // vector.
        if (header == headers.end()) header = headers.insert(headers.end(), {setting.header, {}});
        auto entry = std::find_if(header->second.begin(), header->second.end(),
                                  [&](const auto &e) { return e.first == setting.key; });
        if (setting.value.empty()) {
            if (entry != header->second.end()) header->second.erase(entry);
        } else if (entry == header->second.end()) {
            header->second.emplace_back(setting.key, setting.value);
        } else {
            entry->second = setting.value;
        }
    }

    std::ostringstream text;
    // The count is taken after the settings are applied, so headers the settings added are counted
    // too.
    text << "<configuration file for lumitrek, " << headers.size() << " header(s)>\n\n";
    for (const auto &[name, entries] : headers) {
        text << "[" << config_token(name) << "] (" << entries.size()
             << (entries.size() == 1 ? " entry" : " entries") << ")\n\n";
        // The widest quoted key pads the shorter keys, so every "=" of a header lines up; the
        // three seed keys, for example, are all 9 characters wide.
        size_t width = 0;
        for (const auto &entry : entries)
            width = std::max(width, config_token(entry.first).size());
        for (const auto &[key, value] : entries) {
            const std::string token = config_token(key);
            text << token << std::string(width - token.size(), ' ') << " = " << config_token(value) << "\n";
        }
        text << "\n";
    }
    text << "<eof>\n";
    write("lumitrek", text.str());
}

RunResult Sandbox::run(const std::vector<std::string> &args, const RunOptions &options) const {
    return run_program(lumitrek_binary(), args, options);
}

RunResult Sandbox::run_program(const std::string &program, const std::vector<std::string> &args,
                               const RunOptions &options) const {
    RunResult result;
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        // rfind at position 0 is a prefix test. options.env is appended afterwards, so a test can
        // still set either variable.
        if (entry.rfind("lumitrek_env=", 0) == 0 || entry.rfind("Lumitrek_ini=", 0) == 0) continue;
        env.push_back(entry);
    }
    for (const auto &[key, value] : options.env)
        env.push_back(key + "=" + value);

    // Everything the child needs is made before the fork: tests start runs
    // from several threads, and a child of a threaded process may only make
    // async-signal-safe calls until it execs (a lock another thread held at
    // the fork, the sanitizer allocator's for one, is never released in it).
    const std::string cwd = options.cwd.empty() ? dir_ : dir_ + "/" + options.cwd;
    // argv[0] is the program's path. The const_casts only satisfy execve's signature; the strings
    // outlive the exec.
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    rlimit limit{};
    // The current limits are read first, so that only the soft limit changes and the hard limit
    // stays as inherited.
    getrlimit(RLIMIT_FSIZE, &limit);
    if (options.file_size_limit > 0) limit.rlim_cur = static_cast<rlim_t>(options.file_size_limit);

    // Close-on-exec, so that a run started at the same time from another
    // thread does not inherit this run's pipes and hold them open.
    int in[2], out[2], err[2];
    // On failure the result keeps status -1 and signal 0.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return result;
    pid_t pid = fork();
    if (pid == 0) {
        // dup2 clears close-on-exec on descriptors 0, 1 and 2, so these copies survive the exec
        // while the pipe ends themselves are closed by it.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // A failed chdir and a failed exec both exit 127, so a test sees the same status for
        // either.
        if (chdir(cwd.c_str()) != 0) _exit(127);
        // The runner ignores SIGPIPE for itself: the program starts as from
        // a shell, with the default action.
        signal(SIGPIPE, SIG_DFL);
        if (options.file_size_limit > 0) {
            // With SIGXFSZ ignored, a write beyond the limit fails with EFBIG and does not kill
            // the program.
            signal(SIGXFSZ, SIG_IGN);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent must close the child's ends; otherwise reading the outputs would never see end of
    // file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        for (int fd : {in[1], out[0], err[0]})
            close(fd);
        return result;
    }
    // Process-wide and left in place: writing input to a child that has already exited then fails
    // with EPIPE and does not end the runner.
    signal(SIGPIPE, SIG_IGN);
    if (!options.input.empty()) {
        // A single write: input larger than the pipe's capacity blocks here until the child has
        // read enough of it.
        ssize_t ignored = ::write(in[1], options.input.data(), options.input.size());
        (void)ignored;
    }
    // With close_input false, stdin stays open until the outputs are drained, so the program sees
    // no end of input while it runs.
    if (options.close_input) close(in[1]);

    // Both flags start true when there is no signal or action, so their checks never fire.
    bool signalled = options.signal == 0;
    bool acted = !options.act;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // A run killed here is reaped below and reports signal 9 and status -1.
            kill(pid, SIGKILL);
            break;
        }
        // The 100 ms timeout makes the loop check the deadline even while the child prints
        // nothing; EINTR just loops again.
        if (poll(fds, 2, 100) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            // A read of 0 (the writer closed) or an error closes that stream; the loop ends once
            // both streams are closed.
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, n);
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
        // The whole output gathered so far is searched, so a text split across two reads still
        // matches; an empty signal_when matches after the first poll.
        if (!signalled &&
            (contains(result.out, options.signal_when) || contains(result.err, options.signal_when))) {
            kill(options.signal_pid > 0 ? options.signal_pid : pid, options.signal);
            signalled = true;
        }
        if (!acted && (contains(result.out, options.act_when) || contains(result.err, options.act_when))) {
            // The action runs on this thread, so output is not read until it returns.
            options.act();
            acted = true;
        }
    }
    for (auto &fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    if (!options.close_input) close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A run ended by a signal keeps status -1, and one that exited keeps signal 0.
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

// Counts each non-overlapping match over the whole text, for example 2 for "X" in "aXbX"; a
// pattern that is not a valid regular expression throws std::regex_error.
int count_matches(const std::string &text, const std::string &regex) {
    std::regex re(regex);
    return static_cast<int>(
        std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

bool contains(const std::string &text, const std::string &part) {
    // An empty part is found in any text.
    return text.find(part) != std::string::npos;
}

// The lumitrek that works in the sandbox, or 0.
static pid_t writer_in(const Sandbox &box) {
    // Numeric /proc entries are processes; the first whose executable is named "lumitrek" and
    // whose working directory is the sandbox is taken. Processes whose links cannot be read set ec
    // and are skipped.
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string id = entry.path().filename().string();
        std::error_code ec;
        if (id.find_first_not_of("0123456789") != std::string::npos) continue;
        if (std::filesystem::read_symlink(entry.path() / "exe", ec).filename() == "lumitrek" && !ec &&
            std::filesystem::read_symlink(entry.path() / "cwd", ec) == std::filesystem::path(box.dir()) &&
            !ec)
            return std::stoi(id);
    }
    return 0;
}

// Runs `args` and sends `sig` to the run at the first change to `name` in
// the sandbox's top directory: its new file created (a name that carries the
// writer's process id), or the file itself modified.
namespace {

RunResult signal_once(const Sandbox &box, const std::vector<std::string> &args, const std::string &name,
                      int sig) {
    // The watch is set before the run starts, so the first creation or modification cannot happen
    // unseen; IN_NONBLOCK keeps the read from waiting.
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(watch, box.dir().c_str(), IN_CREATE | IN_MODIFY);
    // The lambda captures by reference; box and args outlive the thread because run.get() waits
    // for it before returning.
    std::future<RunResult> run = std::async(std::launch::async, [&] { return box.run(args); });
    pid_t pid = 0;
    const std::string prefix = "." + name + ".";
    for (bool sent = false;
         !sent && run.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready;) {
        // The writer's pid is looked up on every turn until found, so it is known before a
        // modification arrives.
        if (pid == 0) pid = writer_in(box);
        pollfd ready = {watch, POLLIN, 0};
        if (poll(&ready, 1, 10) <= 0) continue;
        alignas(inotify_event) char events[4096];
        const ssize_t length = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < length && !sent;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            const std::string changed = event->len ? event->name : "";
            if ((event->mask & IN_CREATE) && changed.starts_with(prefix) && changed.ends_with(".new")) {
                // The pid is read from the new file's name: for name "lumitrek",
                // ".lumitrek.4711.new" leaves "4711.new" after the prefix, and stoi stops at the
                // dot, giving 4711.
                kill(std::stoi(changed.substr(prefix.size())), sig);
                sent = true;
            } else if ((event->mask & IN_MODIFY) && changed == name) {
                if (pid == 0) pid = writer_in(box);
                if (pid > 0) kill(pid, sig);
                sent = true;
            }
            // Events vary in length: each is the fixed header plus len bytes of name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    close(watch);
    return run.get();
}

} // namespace

RunResult signal_at_first_change(const Sandbox &box, const std::vector<std::string> &args,
                                 const std::string &name, int sig, const std::function<bool()> &prepare) {
    RunResult result;
    // Repeats only when prepare is given and the run exited with status 0 without a signal, so
    // without prepare there is exactly one run.
    for (int attempt = 0; attempt < 20; attempt++) {
        if (prepare && !prepare()) break;
        result = signal_once(box, args, name, sig);
        if (!prepare || result.signal != 0 || result.status != 0) break;
    }
    return result;
}

std::vector<ConfigSetting> home_paths(const std::string &home) {
    std::vector<ConfigSetting> paths;
    // These are the same seven keys under the same header that write_config fills, so passing the
    // result to write_config replaces the sandbox paths.
    for (const char *dir : {"tmp", "bak", "bin", "cookies", "filters", "presets", "gfx"}) {
        std::filesystem::create_directories(home + "/" + dir);
        paths.push_back({"lumitrek.file.paths", std::string("$path.") + dir + "$", home + "/" + dir});
    }
    return paths;
}

void write_ppm(const Sandbox &box, const std::string &name, int width, int height) {
    // The size is computed in size_t, 3 bytes per pixel; each byte is (i * 7) mod 256, so byte 37
    // is 259 & 0xff, which is 3.
    std::string pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, '\0');
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = static_cast<char>((i * 7) & 0xff);
    box.write(name, "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" + pixels);
}

std::string tiny_targa(unsigned char value) {
    // 18 header bytes; width and height are 16-bit little-endian values whose high bytes stay 0,
    // followed by 48 pixel bytes.
    std::string bytes(18, '\0');
    bytes[2] = 2;   // uncompressed true colour
    bytes[12] = 4;  // width
    bytes[14] = 4;  // height
    bytes[16] = 24; // bits per pixel
    bytes[17] = 0x20;
    bytes += std::string(4 * 4 * 3, static_cast<char>(value));
    return bytes;
}

bool other_user(Other *other) {
    const passwd *nobody = getpwnam("nobody");
    // Refuses when not root, when there is no such account, or when that account's uid is 0.
    if (geteuid() != 0 || !nobody || nobody->pw_uid == 0) return false;
    other->uid = nobody->pw_uid;
    other->gid = nobody->pw_gid;
    return true;
}

bool in_child_as(uid_t uid, gid_t gid, const std::vector<gid_t> &groups, const std::function<bool()> &body,
                 int mask) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        // A child still running after 30 seconds dies by SIGALRM, which does not count as an exit
        // and so gives false.
        alarm(30);
        if (mask >= 0) umask(static_cast<mode_t>(mask));
        // Order matters: once setuid drops root, setgroups and setgid would be refused. Exit 2
        // means the identity could not be taken.
        if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool text_from_child(const std::function<std::string()> &body, std::string *text) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const std::string result = body();
        // The exit status is 0 only when the whole text went into the pipe in one write, which the
        // parent reads concurrently.
        _exit(write(fds[1], result.data(), result.size()) == ssize_t(result.size()) ? 0 : 1);
    }
    close(fds[1]);
    text->clear();
    char buffer[4096];
    // When fork failed, child is negative and nothing is read; the function then returns false.
    for (ssize_t n; child > 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        text->append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool put_file(const std::string &name, const std::string &bytes) {
    FILE *file = fopen(name.c_str(), "wb");
    if (!file) return false;
    const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose is checked because buffered bytes are only flushed there; the file is closed even
    // when fwrite fell short.
    return fclose(file) == 0 && written;
}

LockHolder::LockHolder(const std::string &path, int operation, uid_t user, const HeldWrite &write) {
    int ready[2];
    // The child writes one byte to ready once its locks and changes are in place; if it exits
    // first, the parent reads end of file and held_ stays false.
    if (pipe(ready) != 0) return;
    const pid_t parent = getpid();
    // Blocked before the fork, so that a SIGTERM sent at once waits for the
    // child's sigwait.
    sigset_t term, before;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &before);
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        // The uid's own number is used as the group; the group is set first, since setgid would be
        // refused once setuid has dropped root.
        if (user != 0 && (setgid(user) != 0 || setuid(user) != 0)) _exit(2);
        // After setuid, which clears the request.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before the prctl call would never trigger the death signal, so the
        // child checks for it and exits.
        if (getppid() != parent) _exit(3);
        const bool changes = write.halve || !write.over_start.empty() || write.copy_beside;
        const bool writer = (operation & RECORD_WRITE) || changes;
        const int fd = open(path.c_str(), writer ? O_RDWR : O_RDONLY);
        // Zero-initialized l_start and l_len cover the whole file. F_SETLKW waits for a
        // conflicting record lock, and flock without LOCK_NB waits too.
        struct flock record {};
        record.l_type = operation & RECORD_WRITE ? F_WRLCK : F_RDLCK;
        record.l_whence = SEEK_SET;
        const int shared_or_exclusive = operation & (LOCK_SH | LOCK_EX);
        if (fd < 0 || (shared_or_exclusive && flock(fd, shared_or_exclusive) != 0) ||
            ((operation & (RECORD_READ | RECORD_WRITE)) && fcntl(fd, F_SETLKW, &record) != 0))
            _exit(4);
        std::string copy;
        if (write.copy_beside) {
            const std::filesystem::path file(path);
            // For path "/d/cfg" and pid 4711, the copy is "/d/.cfg.4711.0.old"; O_EXCL makes the
            // step fail if that name already exists.
            copy = (file.parent_path() /
                    ("." + file.filename().string() + "." + std::to_string(getpid()) + ".0.old"))
                       .string();
            const int kept = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (kept < 0 || flock(kept, LOCK_EX) != 0 ||
                ::write(kept, write.whole.data(), write.whole.size()) != ssize_t(write.whole.size()))
                _exit(5);
        }
        // Halving truncates to half of whole: for 100 bytes, 50 are left.
        if ((write.halve && ftruncate(fd, off_t(write.whole.size() / 2)) != 0) ||
            (!write.over_start.empty() && pwrite(fd, write.over_start.data(), write.over_start.size(), 0) !=
                                              ssize_t(write.over_start.size())))
            _exit(6);
        if (::write(ready[1], "l", 1) != 1) _exit(7);
        int sig = 0;
        // SIGTERM has been blocked since before the fork, so sigwait takes it even when it was
        // sent before this point.
        sigwait(&term, &sig);
        // Writing whole at offset 0 and then truncating to its length restores the exact file
        // after either a halving or an overwritten start.
        if (changes &&
            (pwrite(fd, write.whole.data(), write.whole.size(), 0) != ssize_t(write.whole.size()) ||
             ftruncate(fd, off_t(write.whole.size())) != 0))
            _exit(8);
        // The copy goes before its lock, as a writer in place removes it.
        if (!copy.empty() && unlink(copy.c_str()) != 0) _exit(9);
        _exit(0);
    }
    // Only the parent's mask is restored; the child keeps SIGTERM blocked for its sigwait.
    sigprocmask(SIG_SETMASK, &before, nullptr);
    close(ready[1]);
    char byte = 0;
    held_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
}

LockHolder::~LockHolder() {
    release();
}

void LockHolder::release() {
    if (pid_ <= 0) return;
    // SIGKILL skips the restore, and the locks go with the process. pid_ = -1 makes later calls
    // and the destructor do nothing.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool LockHolder::finish() {
    if (pid_ <= 0) return false;
    // The child exits with 0 only after every step of the restore succeeds; any other exit status,
    // or a death by signal, gives false.
    kill(pid_, SIGTERM);
    int status = 0;
    const bool reaped = waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
