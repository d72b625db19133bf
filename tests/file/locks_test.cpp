// The run's own locks while it writes in place a file it also reads (through
// a second link): the writer's open does not wait for the run's reader, and
// another process gets no lock on the file, shared or exclusive, until the
// write ends; the reader then holds the file shared again. A reader closed
// in the middle keeps its descriptor until the write ends. The same holds in
// a PID namespace that sees the parent's /proc, and without /proc. A reader
// whose run's writer waited in vain for another process never reads what
// that process writes after it.
#include "file/streamio/streamio.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"

namespace {

namespace fs = std::filesystem;

// Whether another process gets `operation` on the file without waiting.
bool another_process_locks(const std::string &path, int operation) {
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        _exit(fd >= 0 && flock(fd, operation | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// How many of this process's descriptors are open on the file (found
// without /proc).
int descriptors_of(const std::string &path) {
    struct stat file {};
    if (stat(path.c_str(), &file) != 0) return -1;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const int highest = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536));
    int count = 0;
    for (int fd = 0; fd < highest; fd++) {
        struct stat open_file {};
        if (fcntl(fd, F_GETFD) >= 0 && fstat(fd, &open_file) == 0 && open_file.st_dev == file.st_dev &&
            open_file.st_ino == file.st_ino)
            count++;
    }
    return count;
}

// What the scenario saw, handed from the child that ran it.
struct seen_t {
    bool ran;
    bool opened;           // the writer's open succeeded
    bool open_waited;      // and said that it waits for a lock
    bool shared_mid;       // another process got the lock shared in the middle of the write
    bool exclusive_mid;    // ... exclusive
    int kept_mid;          // descriptors of the file after the reader's close in the middle
    bool closed;           // the write's close succeeded
    bool shared_after;     // after the write, while the reader is open
    bool exclusive_after;  // ... exclusive
    int descriptors_after; // once both streams are closed
    bool exclusive_at_end; // another process's exclusive lock then
    bool whole;            // the file holds the new bytes
};

const std::string file_name = "locks/data.bin";
const std::string link_name = "locks/link.bin";

// A reader of the file, then a write in place of it through its second
// link, with the reader closed in the middle or only after the write.
seen_t reader_and_writer(bool close_reader_mid_write) {
    seen_t seen{};
    seen.ran = true;
    fs::remove_all("locks");
    fs::create_directory("locks");
    write_file(file_name, "the old bytes of the file");
    fs::create_hard_link(file_name, link_name);
    xfile_t *reader = xfopen(file_name.c_str(), "rb;d=stdio");
    char head[4] = {};
    if (!reader || xfread(head, 1, 3, reader) != 3) return seen;
    ::testing::internal::CaptureStderr();
    xfile_t *writer = xfopen(link_name.c_str(), "wb;d=stdio");
    seen.open_waited =
        ::testing::internal::GetCapturedStderr().find("is locked by another process") != std::string::npos;
    seen.opened = writer != nullptr;
    if (!writer) {
        xfclose(reader);
        return seen;
    }
    const std::string bytes = byte_pattern(100000, 7);
    xfwrite(bytes.data(), 1, bytes.size(), writer);
    xfflush(writer);
    if (close_reader_mid_write) {
        xfclose(reader);
        reader = nullptr;
        seen.kept_mid = descriptors_of(file_name);
    }
    seen.shared_mid = another_process_locks(file_name, LOCK_SH);
    seen.exclusive_mid = another_process_locks(file_name, LOCK_EX);
    xfputs("the end", writer);
    seen.closed = xfclose(writer) == 0;
    if (reader) {
        seen.shared_after = another_process_locks(file_name, LOCK_SH);
        seen.exclusive_after = another_process_locks(file_name, LOCK_EX);
        xfclose(reader);
    }
    seen.descriptors_after = descriptors_of(file_name);
    seen.exclusive_at_end = another_process_locks(file_name, LOCK_EX);
    seen.whole = read_file(file_name) == bytes + "the end";
    return seen;
}

enum place_t { PLAIN, PID_NAMESPACE, NO_PROC };

// Runs the scenario in a child: as it is, as process 1 of a new PID
// namespace that still sees the parent's /proc, or under an empty tmpfs
// over /proc in a mount namespace of its own. False when the machine does
// not let the child get there.
bool run_in(place_t place, bool close_reader_mid_write, seen_t *seen) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        if (place == PID_NAMESPACE) {
            if (unshare(CLONE_NEWPID) != 0) _exit(2);
            const pid_t first = fork();
            if (first < 0) _exit(2);
            if (first > 0) {
                int status = 0;
                waitpid(first, &status, 0);
                _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 3);
            }
            if (getpid() != 1) _exit(2);
        }
        if (place == NO_PROC &&
            (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             mount("tmpfs", "/proc", "tmpfs", 0, "size=16k") != 0 || access("/proc/self", F_OK) == 0))
            _exit(2);
        const seen_t result = reader_and_writer(close_reader_mid_write);
        _exit(write(pipe_fds[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result) ? 0 : 3);
    }
    close(pipe_fds[1]);
    const bool got = read(pipe_fds[0], seen, sizeof *seen) == static_cast<ssize_t>(sizeof *seen);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class RunLocks : public StreamTest {
  protected:
    void TearDown() override { fs::remove_all("locks"); }
};

TEST_F(RunLocks, WriterOfAFileTheRunReadsHoldsItAlone) {
    const struct {
        const char *what;
        place_t place;
    } places[] = {
        {"plainly", PLAIN},
        {"in a PID namespace with the parent's /proc", PID_NAMESPACE},
        {"without /proc", NO_PROC},
    };
    for (const auto &p : places) {
        for (const bool close_mid : {false, true}) {
            SCOPED_TRACE(std::string(p.what) + (close_mid ? ", reader closed mid-write" : ""));
            seen_t seen{};
            if (!run_in(p.place, close_mid, &seen)) {
                if (p.place == PLAIN) FAIL() << "the scenario did not run";
                GTEST_SKIP() << "cannot unshare here: " << p.what;
            }
            ASSERT_TRUE(seen.ran);
            EXPECT_FALSE(seen.open_waited) << "the writer waited for its own run";
            EXPECT_TRUE(seen.opened) << "the writer's open failed";
            if (!seen.opened) continue;
            EXPECT_FALSE(seen.shared_mid) << "another process read-locked the file mid-write";
            EXPECT_FALSE(seen.exclusive_mid) << "another process write-locked the file mid-write";
            if (close_mid) {
                EXPECT_EQ(seen.kept_mid, 2) << "a descriptor of the file was closed mid-write";
            } else {
                EXPECT_TRUE(seen.shared_after) << "the reader's shared lock keeps out other readers";
                EXPECT_FALSE(seen.exclusive_after) << "the reader holds no lock after the write";
            }
            EXPECT_TRUE(seen.closed);
            EXPECT_EQ(seen.descriptors_after, 0);
            EXPECT_TRUE(seen.exclusive_at_end) << "a lock outlived both streams";
            EXPECT_TRUE(seen.whole);
        }
    }
}

// What the run saw when its writer waited in vain for another process that
// held the file shared and then asked for it exclusive.
struct vain_wait_t {
    bool ran;
    bool writer_opened; // the writer got the file after all
    bool other_granted; // the other process got the file exclusive while the writer waited
    bool read;          // the reader's read after the wait returned bytes
    bool others_bytes;  // ... and some were the other process's
    bool said_not_read; // standard error said that the file is not read
};

// Reads what comes through `from` until `text` has come, and gives it;
// empty when the pipe ends first.
std::string until_said(int from, const std::string &text) {
    std::string said;
    char buffer[512];
    while (said.find(text) == std::string::npos) {
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n <= 0) return "";
        said.append(buffer, static_cast<size_t>(n));
    }
    return said;
}

// The run (this process) reads data.bin, and its writer opens the file in
// place through a second link while another process holds it shared. Once
// the run says that it waits, the other process asks for the file exclusive
// without waiting and, granted it, writes its own bytes over the file and
// holds it. Then the run's reader reads far from what it has buffered. The
// other process keeps no end of `result`, the pipe the run reports through,
// and dies with the run.
vain_wait_t read_after_a_vain_wait(int result) {
    vain_wait_t seen{};
    seen.ran = true;
    fs::remove_all("locks");
    fs::create_directory("locks");
    const size_t size = 1 << 20;
    write_file(file_name, std::string(size, 'o'));
    fs::create_hard_link(file_name, link_name);
    int said[2], told[2];
    if (pipe(said) != 0 || pipe(told) != 0) return seen;
    const pid_t run = getpid();
    const pid_t other = fork();
    if (other == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != run) _exit(5);
        close(result);
        close(said[1]);
        close(told[0]);
        const int fd = open(file_name.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 || flock(fd, LOCK_SH) != 0 || write(told[1], "l", 1) != 1) _exit(1);
        if (until_said(said[0], "is locked by another process, waiting").empty()) _exit(2);
        char answer = 'r';
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            const std::string others(size, 'B');
            if (pwrite(fd, others.data(), others.size(), 0) != static_cast<ssize_t>(others.size())) _exit(3);
            answer = 'g';
        } else {
            // A refused change leaves no lock: the run's writer still waits in vain.
            flock(fd, LOCK_SH | LOCK_NB);
        }
        if (write(told[1], &answer, 1) != 1) _exit(4);
        pause();
        _exit(0);
    }
    close(said[0]);
    close(told[1]);
    char answer = 0;
    xfile_t *reader = nullptr;
    char head[4] = {};
    if (other > 0 && read(told[0], &answer, 1) == 1) reader = xfopen(file_name.c_str(), "rb;d=stdio");
    if (!reader || xfread(head, 1, 3, reader) != 3) {
        if (other > 0) kill(other, SIGKILL);
        return seen;
    }
    // The run's standard error goes to the other process while the writer
    // opens, then to a file.
    fflush(stderr);
    const int kept = dup(STDERR_FILENO);
    dup2(said[1], STDERR_FILENO);
    xfile_t *writer = xfopen(link_name.c_str(), "wb;d=stdio");
    const int log = open("locks/stderr", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(log, STDERR_FILENO);
    close(log);
    close(said[1]);
    seen.writer_opened = writer != nullptr;
    // The other process has answered once the wait is over, or it wrote
    // nothing.
    seen.other_granted = read(told[0], &answer, 1) == 1 && answer == 'g';
    std::string bytes(4096, '\0');
    const size_t got = xfseek(reader, static_cast<long>(size - 8192), SEEK_SET) == 0
                           ? xfread(bytes.data(), 1, bytes.size(), reader)
                           : 0;
    seen.read = got > 0;
    seen.others_bytes = bytes.substr(0, got).find('B') != std::string::npos;
    if (writer) {
        xfputs("the run's own bytes", writer);
        xfclose(writer);
    }
    xfclose(reader);
    fflush(stderr);
    dup2(kept, STDERR_FILENO);
    close(kept);
    seen.said_not_read = read_file("locks/stderr")
                             .find("'locks/data.bin' is locked by another process, it is "
                                   "not read") != std::string::npos;
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    close(told[0]);
    return seen;
}

// The run is a child, so that its descriptors and standard error stay its
// own. Every wait ends: the result pipe ends when the run does (the other
// process keeps no end of it and dies with the run), and a run that neither
// reports nor ends within a bound far beyond its own waits is killed.
TEST_F(RunLocks, AReaderNeverReadsWhatAnotherProcessWritesAfterItsWritersVainWait) {
    vain_wait_t seen{};
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        const vain_wait_t result = read_after_a_vain_wait(pipe_fds[1]);
        _exit(write(pipe_fds[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result) ? 0 : 3);
    }
    close(pipe_fds[1]);
    pollfd reported{pipe_fds[0], POLLIN, 0};
    const bool answered = poll(&reported, 1, 120 * 1000) == 1;
    if (!answered) kill(child, SIGKILL);
    const ssize_t got = answered ? read(pipe_fds[0], &seen, sizeof seen) : 0;
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(answered) << "the run neither reported nor ended";
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof seen))
        << "the run ended without its report, status " << status;
    ASSERT_TRUE(seen.ran);
    EXPECT_FALSE(seen.others_bytes) << "the reader read what another process wrote without its lock";
    // Granted the file in a moment the run's reader let its lock go for the
    // writer's try: the reader waits for its lock, in vain, and fails.
    if (seen.other_granted) {
        EXPECT_FALSE(seen.read);
        EXPECT_TRUE(seen.said_not_read);
    } else {
        EXPECT_TRUE(seen.read);
    }
}

} // namespace
