// A write in place that fails reads nothing beyond the bytes its caller gave:
// the caller's bytes end where the address space stops being readable (a
// page without access follows them), so a byte read past them faults, in
// both configurations; the sanitizers do not see reads made inside the C
// library. The file has a second link, so it is written in place; the
// write fails at its first bytes, after an earlier failure, beyond the
// largest offset, or on a full file system.
#include "file/streamio/streamio.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"

namespace {

namespace fs = std::filesystem;

// `content` copied to the end of readable memory: the page after its last
// byte has no access.
class GuardedBytes {
  public:
    explicit GuardedBytes(const std::string &content) : length_(content.size()) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t pages = (content.size() + page - 1) / page;
        size_ = (pages + 1) * page;
        void *map = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) return;
        base_ = static_cast<char *>(map);
        if (mprotect(base_ + pages * page, page, PROT_NONE) != 0) return;
        data_ = base_ + pages * page - content.size();
        memcpy(data_, content.data(), content.size());
    }
    ~GuardedBytes() {
        if (base_) munmap(base_, size_);
    }
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;

    const char *data() const { return data_; }
    size_t size() const { return length_; }

  private:
    char *base_ = nullptr;
    char *data_ = nullptr;
    size_t size_ = 0, length_;
};

enum class Fault {
    none,         // nothing fails: the bytes are written
    size_limit,   // the file-size limit is below the first write's end
    after_failed, // a first write failed; the guarded bytes come second
    far_offset,   // a seek to near the largest offset the stream allows
    full_disk,    // a small file system, all but full
};

// Exit codes of the writing child besides a pass (0).
constexpr int wrong_result = 1, cannot_mount = 77;

// Writes the guarded bytes in place over `name` in a child under `fault`:
// the child's wait status.
int write_in_child(const std::string &name, const std::string &old_content, const GuardedBytes &bytes,
                   Fault fault) {
    const pid_t pid = fork();
    if (pid != 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
    if (fault == Fault::full_disk) {
        // A private mount of a small file system over the file's directory,
        // holding the file with its second link.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "whole", "tmpfs", 0, "size=64k") != 0)
            _exit(cannot_mount);
        write_file(name, old_content);
        fs::create_hard_link(name, "whole/other.bin");
    }
    if (fault == Fault::size_limit || fault == Fault::after_failed) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 65536;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    xfile_t *f = xfopen(name.c_str(), "wb;d=stdio");
    if (!f) _exit(wrong_result);
    if (fault == Fault::after_failed) {
        // The flush and the seek leave the stream's buffer empty, so that
        // the next write hands the caller's bytes straight to the file.
        const std::string first = byte_pattern(bytes.size(), 5);
        xfwrite(first.data(), 1, first.size(), f);
        xfflush(f);
        if (xfseek(f, 0, SEEK_SET) != 0) _exit(wrong_result);
    }
    if (fault == Fault::far_offset && xfseek(f, INT64_MAX / 2 - 4096, SEEK_SET) != 0) _exit(wrong_result);
    const size_t written = xfwrite(bytes.data(), 1, bytes.size(), f);
    const int closed = xfclose(f);
    const bool fails = fault != Fault::none;
    if ((written == bytes.size()) == fails || (closed == EOF) != fails) _exit(wrong_result);
    const std::string expected = fails ? old_content : std::string(bytes.data(), bytes.size());
    _exit(read_file(name) == expected && read_file("whole/other.bin") == expected ? 0 : wrong_result);
}

class InPlaceWrite : public StreamTest {
  protected:
    void SetUp() override {
        StreamTest::SetUp();
        fs::remove_all("whole");
        fs::create_directory("whole");
    }
    void TearDown() override { fs::remove_all("whole"); }
};

} // namespace

TEST_F(InPlaceWrite, FailedWriteReadsNoByteBeyondTheCallersBuffer) {
    const std::string name = "whole/data.bin";
    const std::string old_content = "the old file, which must survive";
    // More than the stream's buffer holds, so that the C library hands the
    // caller's own bytes to the write, and not a multiple of it.
    const GuardedBytes bytes(byte_pattern(200000, 7, 1));
    ASSERT_NE(bytes.data(), nullptr);
    const struct {
        const char *what;
        Fault fault;
    } cases[] = {
        {"nothing fails", Fault::none},
        {"over the file-size limit", Fault::size_limit},
        {"after a failed write", Fault::after_failed},
        {"beyond the largest offset", Fault::far_offset},
        {"on a full file system", Fault::full_disk},
    };
    bool unmounted = false;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("whole");
        fs::create_directory("whole");
        write_file(name, old_content);
        fs::create_hard_link(name, "whole/other.bin");
        // The child checks what the write and the close gave, and the file.
        const int status = write_in_child(name, old_content, bytes, c.fault);
        if (WIFEXITED(status) && WEXITSTATUS(status) == cannot_mount) {
            unmounted = true;
            continue;
        }
        EXPECT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    if (unmounted) GTEST_SKIP() << "the full file system row needs a private mount, refused here";
}
