// The null, debug, network-stub and platform stream drivers: the null
// device's endless zeros and its position, the debug driver's warnings and
// its "io_log" trace, the stubs' refusals and their fatal prefixes, and the
// host header that the platform driver writes and checks.
#include "file/hosthead.h"
#include "file/streamio/streamio.h"

#include "core/message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "files.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;

class OtherDrivers : public StreamTest {
  protected:
    void SetUp() override {
        StreamTest::SetUp();
        use_fresh_logs();
    }
};

TEST_F(OtherDrivers, NullDeviceReadsZerosForeverAndKeepsOnlyAPosition) {
    xfile_t *f = xfopen("anything", "rb;d=nullio");
    ASSERT_NE(f, nullptr);
    char buffer[8];
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(xfread(buffer, 2, 4, f), 4u);
    EXPECT_EQ(std::string(buffer, 8), std::string(8, '\0'));
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(xfgetc(f), 0);
    EXPECT_EQ(xfeof(f), 0);
    EXPECT_EQ(xfseek(f, 100, SEEK_SET), 0);
    EXPECT_EQ(xfseek(f, -30, SEEK_CUR), 0);
    EXPECT_EQ(xftell(f), 70);
    EXPECT_EQ(xfwrite("abc", 1, 3, f), 3u);
    EXPECT_EQ(xfputc('z', f), 'z');
    EXPECT_EQ(xftell(f), 70); // reads and writes leave the position
    EXPECT_EQ(xfseek(f, 0, SEEK_END), 0);
    EXPECT_EQ(xftell(f), 2147483647);
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(xfgets(buffer, 1, f), buffer);
    EXPECT_EQ(buffer[0], 'x'); // n = 1 leaves the buffer untouched
    EXPECT_EQ(xfgets(buffer, 4, f), buffer);
    EXPECT_EQ(std::string(buffer, 4), std::string("\0\0\0x", 4));
    EXPECT_EQ(xfclose(f), 0);
    EXPECT_FALSE(fs::exists("anything"));
}

TEST_F(OtherDrivers, NullDeviceIsNeverChosenByTheScan) {
    EXPECT_EQ(streamio_find_driver("nullio")->iof_faccess("x", "r"), 0);
    EXPECT_EXIT(
        {
            xfile_t *f = xfopen("anything", "rb;d=nullio");
            streamio_drv_null->iof_fseek(f, 0, 7); // past the switch's own check
        },
        ::testing::ExitedWithCode(1), "xassert\\(0\\) failed");
}

TEST_F(OtherDrivers, DebugDriverTracesOpensAndClosesAndWarnsOnFailures) {
    write_file("data.txt", "ab");
    fs::remove("io_log");
    xfile_t *f = xfopen("data.txt", "r;d=debugio");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(xfgetc(f), 'a');
    EXPECT_EQ(xfgetc(f), 'b');
    EXPECT_EQ(xferror(f), 0);
    EXPECT_EQ(xfgetc(f), EOF); // meets the end: one warning
    EXPECT_EQ(xfclose(f), 0);
    xfile_t *g = xfopen("data.txt", "r;d=debugio");
    EXPECT_EQ(xfclose(g), 0);
    const std::string log = read_file("io_log");
    EXPECT_EQ(count_matches(log, R"(fopen = \[data\.txt r\] = 0x[0-9a-f]+\r)"), 2) << log;
    EXPECT_EQ(count_matches(log, R"(fclose = \[data\.txt r\] = 0x[0-9a-f]+\r)"), 2) << log;
    EXPECT_EQ(count_matches(read_file("warning.logfile"), R"(fgetc\(\) IO failure on file data\.txt\(r\))"),
              1);
    // A missing file: the open fails with its warning and its trace line.
    EXPECT_EQ(xfopen("missing.txt", "r;d=debugio"), nullptr);
    EXPECT_TRUE(contains(read_file("warning.logfile"), "fopen (io) failure on file missing.txt(r)"));
    EXPECT_TRUE(contains(read_file("io_log"), "fopen = [missing.txt r] = (nil)"));
}

// A byte pushed back onto a write stream is refused after the warning; the
// stream goes on and keeps what was written.
TEST_F(OtherDrivers, DebugDriverRefusesUngetcOnAWriteStream) {
    fs::remove("dz.txt");
    xfile_t *x = xfopen("dz.txt", "w;d=debugio");
    ASSERT_NE(x, nullptr);
    EXPECT_GE(xfputs("hello", x), 0);
    EXPECT_EQ(xungetc('h', x), EOF);
    EXPECT_GE(xfputs(", world", x), 0);
    EXPECT_EQ(xfclose(x), 0);
    EXPECT_EQ(read_file("dz.txt"), "hello, world");
    EXPECT_EQ(count_matches(read_file("warning.logfile"), R"(\]: ungetc\(\) called on invalid stream)"), 1);
}

TEST_F(OtherDrivers, NetworkStubsRefuseNamesAndStopAtTheirPrefix) {
    const struct {
        streamio_driver_t *driver;
        const char *name;
        const char *message;
    } cases[] = {
        {streamio_drv_http, "http://host/x", "failed to open http socket for file 'http://host/x'"},
        {streamio_drv_ftp, "ftp://host/x",
         "failed to open socket for file tranfser protocol \\(ftp\\) 'ftp://host/x'"},
        {streamio_drv_telnet, "telnet://host", "failed to open telnet socket for file 'telnet://host'"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.driver->iof_faccess("plain.txt", "r"), 0);
        EXPECT_EQ(c.driver->iof_fopen("plain.txt", "r", nullptr), nullptr);
        EXPECT_EXIT(c.driver->iof_faccess(c.name, "r"), ::testing::ExitedWithCode(1), c.message);
    }
    // The switch collapses the doubled slash, so such a name reaches no
    // stub with its prefix: a forced stub simply yields no stream.
    EXPECT_EQ(xfopen("http://host/x", "r;d=httpio"), nullptr);
}

// The header of this build: tag, byte order, then size and alignment of
// each type as the compiler lays it out.
std::string this_header() {
    std::string h = "hostL";
    auto pair = [&](size_t size, size_t align) {
        h += char(size);
        h += char(align);
    };
    pair(0, 0);
    pair(sizeof(char), alignof(char));
    pair(sizeof(short), alignof(short));
    pair(sizeof(int), alignof(int));
    pair(sizeof(long), alignof(long));
    pair(sizeof(size_t), alignof(size_t));
    pair(sizeof(float), alignof(float));
    pair(sizeof(double), alignof(double));
    pair(sizeof(long double), alignof(long double));
    for (int i = 0; i < 9; i++)
        pair(sizeof(void *), alignof(void *));
    return h;
}

TEST_F(OtherDrivers, PlatformDriverWritesAndChecksTheHostHeader) {
    ASSERT_EQ(this_header().size(), size_t(HOSTHEAD_SIZE));
    xfile_t *f = xfopen("data.bin", "wb;d=platformio");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(xfwrite("DATA", 1, 4, f), 4u);
    xfclose(f);
    EXPECT_EQ(read_file("data.bin"), this_header() + "DATA");
    f = xfopen("data.bin", "ab;d=platformio"); // each append opens with a header
    xfclose(f);
    EXPECT_EQ(read_file("data.bin"), this_header() + "DATA" + this_header());

    f = xfopen("data.bin", "rb;d=platformio");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(xfgetc(f), 'D'); // the header was consumed at open
    xfclose(f);

    write_file("text.txt", "plain");
    f = xfopen("text.txt", "r;d=platformio"); // text modes get no header
    EXPECT_EQ(xfgetc(f), 'p');
    xfclose(f);
}

TEST_F(OtherDrivers, ForeignOrMissingHeadersStopTheRun) {
    write_file("bare.bin", "no header here at all, just some bytes");
    EXPECT_EXIT(xfopen("bare.bin", "rb;d=platformio"), ::testing::ExitedWithCode(1),
                "failed to read host header \\(file='bare\\.bin'\\)");
    std::string wide = this_header();
    wide[19] = 16; // double: 16 bytes
    write_file("wide.bin", wide);
    EXPECT_EXIT(xfopen("wide.bin", "rb;d=platformio"), ::testing::ExitedWithCode(1),
                "data size/alignment clash on type 'double' \\(host=8, target=16\\) at file wide\\.bin");
    write_file("short.bin", "hostL");
    EXPECT_EXIT(xfopen("short.bin", "rb;d=platformio"), ::testing::ExitedWithCode(1),
                "clash on type 'void' \\(host=0, target=255\\)");
}

TEST_F(OtherDrivers, OtherByteOrderPassesAndSwaps) {
    std::string big = this_header();
    big[4] = 'B';
    write_file("big.bin", big + "x");
    xfile_t *f = xfopen("big.bin", "rb;d=platformio");
    ASSERT_NE(f, nullptr);
    xfclose(f);
    uint32_t value = 0x01020304;
    hosthead_swap_int(&value);
    EXPECT_EQ(value, 0x04030201u);
    uint16_t half = 0x0102;
    hosthead_swap_short(&half);
    EXPECT_EQ(half, 0x0201u);
}

} // namespace
