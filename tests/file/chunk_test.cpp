// Chunk files: the byte layout of the identification, data and end chunks
// against hand-made bytes, a round trip with and without an id, the id
// check, and damaged files (a header cut short, data reaching past the end,
// item counts whose product overflows 32 bits, chunks without size or items).
#include "file/chunk.h"

#include "core/memio/memio.h"
#include "core/message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "run.h"

namespace {

// A chunk header as the file holds it, built independently of the writer.
std::string header(uint32_t type, uint32_t size, uint32_t items) {
    // Each of type, size and items becomes four bytes, lowest byte first (type 5 gives 05 00 00
    // 00), followed by 32 zero bytes for the reserved field, so every header is 44 bytes long.
    std::string bytes;
    for (uint32_t v : {type, size, items})
        for (int i = 0; i < 4; i++)
            bytes += static_cast<char>((v >> (8 * i)) & 0xff);
    return bytes + std::string(32, '\0');
}

// The end marker is a bare 44-byte header of type 0xFF00 with no data after it.
const std::string end_chunk = header(0xFF00, 0, 0);

class ChunkFiles : public StreamTest {
  protected:
    void SetUp() override {
        StreamTest::SetUp();
        use_fresh_logs();
    }
};

} // namespace

TEST_F(ChunkFiles, LayoutOfIdDataAndEndChunks) {
    // Opening for writing with an id first writes an identification chunk: type 0xAA00, size 1 and
    // items 5 (the length of "WORLD"), then the id bytes with no terminator.
    chunkfile_t *file = chunkfile_open("layout.chk", "wb", "WORLD");
    ASSERT_NE(file, nullptr);
    std::vector<unsigned char> items(36);
    for (size_t i = 0; i < items.size(); i++)
        items[i] = static_cast<unsigned char>(i * 7);
    // The fields are type, size, items, reserved and data, so 12 bytes times 3 items covers
    // exactly the 36 bytes of the vector.
    chunk_t chunk = {5, 12, 3, {}, items.data()};
    memset(chunk.reserved, 0xee, sizeof chunk.reserved);
    chunk_write(file, &chunk);
    for (unsigned char r : chunk.reserved)
        EXPECT_EQ(r, 0); // the caller's reserved bytes are cleared
    // A null chunk writes the end marker.
    chunk_write(file, nullptr);
    EXPECT_EQ(chunkfile_close(file), 0);
    const std::string expected = header(0xAA00, 1, 5) + "WORLD" + header(5, 12, 3) +
                                 std::string(items.begin(), items.end()) + end_chunk;
    EXPECT_EQ(read_file("layout.chk"), expected);
    // Three 44-byte headers plus 5 id bytes and 36 data bytes make 173 bytes.
    EXPECT_EQ(expected.size(), 44 + 5 + 44 + 36 + 44u);
}

TEST_F(ChunkFiles, RoundTripAndIdCheck) {
    chunkfile_t *file = chunkfile_open("world.chk", "wb", "id text");
    ASSERT_NE(file, nullptr);
    const std::string payloads[] = {"abc", std::string(1000, 'x'), byte_pattern(64, 3)};
    // Each size divides its payload evenly (3/1 = 3, 1000/8 = 125 and 64/16 = 4 items), so size
    // times items gives back the whole payload.
    const uint32_t sizes[] = {1, 8, 16};
    for (int i = 0; i < 3; i++) {
        chunk_t chunk = {uint32_t(i + 1),
                         sizes[i],
                         uint32_t(payloads[i].size() / sizes[i]),
                         {},
                         const_cast<char *>(payloads[i].data())};
        chunk_write(file, &chunk);
    }
    chunk_write(file, nullptr);
    chunkfile_close(file);

    // Opening checks the id and consumes the identification chunk, so the first chunk_read below
    // already returns type 1.
    for (const char *id : {"id text", "id"}) { // a text that begins with the id passes
        file = chunkfile_open("world.chk", "rb", id);
        ASSERT_NE(file, nullptr) << id;
        chunk_t chunk;
        for (int i = 0; i < 3; i++) {
            // On success chunk_read returns its argument and hands over data that the caller frees
            // with xfree.
            ASSERT_EQ(chunk_read(file, &chunk), &chunk);
            EXPECT_EQ(chunk.type, uint32_t(i + 1));
            EXPECT_EQ(std::string(static_cast<char *>(chunk.data), chunk.size * chunk.items), payloads[i]);
            xfree(chunk.data);
        }
        // At the end marker chunk_read returns NULL and leaves data null, so there is nothing to
        // free.
        EXPECT_EQ(chunk_read(file, &chunk), nullptr);
        EXPECT_EQ(chunk.data, nullptr);
        chunkfile_close(file);
    }
    // Another id, or a longer one than the file holds: NULL, nothing left open.
    EXPECT_EQ(chunkfile_open("world.chk", "rb", "other"), nullptr);
    EXPECT_EQ(chunkfile_open("world.chk", "rb", "id text and more"), nullptr);
    EXPECT_EQ(streamio_otable_isopen("world.chk"), 0);
    // A null id skips the check, so the identification chunk comes back as an ordinary chunk of
    // type 0xAA00.
    file = chunkfile_open("world.chk", "rb", nullptr);
    ASSERT_NE(file, nullptr);
    chunk_t chunk;
    ASSERT_EQ(chunk_read(file, &chunk), &chunk);
    EXPECT_EQ(chunk.type, 0xAA00u);
    xfree(chunk.data);
    chunkfile_close(file);
}

TEST_F(ChunkFiles, ShortHeadersEndAndEmptyChunksWarn) {
    struct Case {
        const char *name;
        std::string content;
        const char *warning; // or nullptr
        int chunks;          // read before the end
    };
    // In the cut case the first chunk holds 2 one-byte items ("ab"), and the second header stops
    // after 20 of its 44 bytes. Reading ends quietly after one chunk.
    const Case cases[] = {
        {"empty.chk", "", nullptr, 0},
        {"cut.chk", header(1, 1, 2) + "ab" + header(2, 1, 1).substr(0, 20), nullptr, 1},
        {"nosize.chk", header(7, 0, 3) + end_chunk, "chunk\\(7\\) contains no size", 0},
        {"noitems.chk", header(8, 4, 0) + end_chunk, "chunk\\(8\\) contains no items", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(c.name, c.content);
        chunkfile_t *file = chunkfile_open(c.name, "rb", nullptr);
        ASSERT_NE(file, nullptr);
        chunk_t chunk;
        int read = 0;
        while (chunk_read(file, &chunk)) {
            xfree(chunk.data);
            read++;
        }
        EXPECT_EQ(read, c.chunks);
        chunkfile_close(file);
        // A chunk with zero size or zero items is skipped with exactly one warning naming its
        // type, and reading then reaches the end marker.
        if (c.warning) {
            EXPECT_EQ(count_matches(read_file("warning.logfile"), c.warning), 1);
        }
    }
}

TEST_F(ChunkFiles, DataBeyondTheFileIsFatal) {
    struct Case {
        const char *name;
        std::string content;
    };
    // In the short case 10 items of 4 bytes need 40 bytes and only 39 follow. In the huge case
    // 0xffffffff squared would be 1 in 32 bits, so the check must not rest on a wrapped product.
    const Case cases[] = {
        {"short.chk", header(3, 4, 10) + std::string(39, 'd')},
        // 0x10000 x 0x10001 wraps to 0x10000 in 32 bits.
        {"wrap.chk", header(4, 0x10000, 0x10001) + std::string(0x10000, 'd') + end_chunk},
        {"huge.chk", header(5, 0xffffffff, 0xffffffff) + end_chunk},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(c.name, c.content);
        // The file is not checked for null, since each case is expected to end the child process
        // before the loop finishes.
        auto read_all = [&] {
            chunkfile_t *file = chunkfile_open(c.name, "rb", nullptr);
            chunk_t chunk;
            while (chunk_read(file, &chunk))
                xfree(chunk.data);
        };
        // The error handler ends the run with exit code 1 and names the chunk type, item count,
        // item size and file.
        EXPECT_EXIT(read_all(), ::testing::ExitedWithCode(1),
                    "handler\\.error/chunkfile .*chunk\\([0-9]+\\) of [0-9]+ items of [0-9]+ bytes reaches "
                    "beyond the "
                    "end of file '" +
                        std::string(c.name) + "'");
    }
}

TEST_F(ChunkFiles, DumpNotesTheHeader) {
    // chunk_dump writes the header fields in decimal to the verbose log, so 0xAA00 shows up as
    // 43520.
    chunk_t chunk = {0xAA00, 1, 5, {}, nullptr};
    chunk_dump(&chunk);
    const std::string notes = read_file("verbose.logfile");
    EXPECT_EQ(count_matches(notes, "chunk_dump: type  = 43520\\s"), 1);
    EXPECT_EQ(count_matches(notes, "chunk_dump: size  = 1\\s"), 1);
    EXPECT_EQ(count_matches(notes, "chunk_dump: items = 5\\s"), 1);
}
