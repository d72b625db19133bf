// The parts of the shared container implementation that do not depend on the
// level record: the 32-byte level header in its little-endian file layout,
// the checks a loaded header must pass, checked reads and writes of the parts
// of a level, and the file names under which levels are written as images.
#include "gfx/2d/bitmap/levels_internal.h"

#include <unistd.h>

// Writes the lowest byte first, so 0x01020304 is stored as 04 03 02 01 whatever the host byte
// order.
static void put_le32(uint8_t *at, uint32_t value) {
    for (int i = 0; i < 4; i++)
        at[i] = uint8_t(value >> (8 * i));
}

// Stores only the low 16 bits, so larger lengths are cut to fit.
static void put_le16(uint8_t *at, uint32_t value) {
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

static uint32_t get_le32(const uint8_t *at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

static uint32_t get_le16(const uint8_t *at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8;
}

// The layout is the magic in bytes 0..3, then six 32-bit fields at offsets 4 to 24, then the two
// 16-bit lengths at 28 and 30. raw must hold 32 bytes.
void level_header_put(const level_header_t &header, uint8_t *raw) {
    memcpy(raw, header.magic, 4);
    put_le32(raw + 4, uint32_t(header.version));
    put_le32(raw + 8, uint32_t(header.left));
    put_le32(raw + 12, uint32_t(header.xsize));
    put_le32(raw + 16, uint32_t(header.ysize));
    put_le32(raw + 20, uint32_t(header.bytes));
    put_le32(raw + 24, uint32_t(header.bpp));
    put_le16(raw + 28, header.namelen);
    put_le16(raw + 30, header.infolen);
}

// The inverse of level_header_put. The signed fields pass through int32_t, so stored bytes FF FF
// FF FF read back as -1.
level_header_t level_header_get(const uint8_t *raw) {
    level_header_t header;
    memcpy(header.magic, raw, 4);
    header.version = int32_t(get_le32(raw + 4));
    header.left = int32_t(get_le32(raw + 8));
    header.xsize = int32_t(get_le32(raw + 12));
    header.ysize = int32_t(get_le32(raw + 16));
    header.bytes = int32_t(get_le32(raw + 20));
    header.bpp = int32_t(get_le32(raw + 24));
    header.namelen = get_le16(raw + 28);
    header.infolen = get_le16(raw + 30);
    return header;
}

// Reports a message of the form "kind_of_check(text) failed" under the kind's ident.
void level_check_failed(const level_kind_t &kind, const char *kind_of_check, const char *text) {
    xerror(__FILE__, __LINE__, kind.ident, "%s(%s) failed", kind_of_check, text);
}

// Each non-positive size field is reported by name. bpp then fixes the bytes per pixel, with 15
// and 16 both taking two. Finally the byte count must equal xsize × ysize × bytes per pixel.
void level_header_check(const level_kind_t &kind, const level_header_t &header) {
    char text[128];
    const struct {
        int32_t value;
        const char *field;
    } sides[] = {{header.xsize, "xsize"},
                 {header.ysize, "ysize"},
                 {header.bytes, kind.bytes_word},
                 {header.bpp, "bpp"}};
    for (const auto &side : sides)
        if (side.value <= 0) {
            snprintf(text, sizeof text, "header.%s > 0", side.field);
            level_check_failed(kind, "xverify", text);
        }
    int channels = 0;
    switch (header.bpp) {
    case 8:
        channels = 1;
        break;
    case 15:
    case 16:
        channels = 2;
        break;
    case 24:
        channels = 3;
        break;
    case 32:
        channels = 4;
        break;
    default:
        level_check_failed(kind, "xverify", "header.bpp is 8, 15, 16, 24 or 32");
    }
    // The product is formed in 64 bits so it cannot wrap. For example, 10 × 20 at 24 bpp needs
    // bytes equal to 600.
    if (int64_t(header.xsize) * header.ysize * channels != int64_t(header.bytes)) {
        snprintf(text, sizeof text, "header.%s == header.xsize * header.ysize * bytes per pixel",
                 kind.bytes_word);
        level_check_failed(kind, "xverify", text);
    }
}

void level_sequence_error(const level_kind_t &kind, int read, int count) {
    // Kinds with checked I/O name the number read and the number expected; other kinds get a
    // shorter message.
    if (kind.checked_io)
        xerror(__FILE__, __LINE__, kind.ident, "%s's %s number (%d != %d) out of sequence", kind.noun,
               kind.index_word, read, count);
    xerror(__FILE__, __LINE__, kind.ident, "%s's %s number out of sequence", kind.noun, kind.index_word);
}

// A part missing from the file: the animation names the read that failed,
// the mipmap reports the level list as out of sequence.
static void missing_part(const level_kind_t &kind, int read, int count, const char *check) {
    if (kind.checked_io) level_check_failed(kind, "xassert", check);
    level_sequence_error(kind, read, count);
}

// A negative remaining count always counts as missing. Otherwise the part is missing when it
// exceeds what is left: size 32 with 20 remaining fails.
void level_need(const level_kind_t &kind, size_t size, int64_t remaining, int read, int count,
                const char *check) {
    if (remaining < 0 || uint64_t(size) > uint64_t(remaining)) missing_part(kind, read, count, check);
}

void level_read_part(const level_kind_t &kind, xfile_t *stream, void *data, size_t size, int64_t &remaining,
                     int read, int count, const char *check) {
    level_need(kind, size, remaining, read, count, check);
    // A zero-size part skips the read and leaves remaining unchanged.
    if (size == 0) return;
    if (xfread(data, 1, size, stream) != size) missing_part(kind, read, count, check);
    // Lowering remaining lets the next level_need check against the bytes still unread.
    remaining -= int64_t(size);
}

// Returns 1 only when every byte was written; a zero size succeeds at once. Checked kinds also
// report a short write.
int level_save_part(const level_kind_t &kind, xfile_t *stream, const void *data, size_t size,
                    const char *check) {
    if (size == 0) return 1;
    size_t written = xfwrite(data, 1, size, stream);
    if (kind.checked_io && written != size) level_check_failed(kind, "xassert", check);
    return written == size;
}

// Returns -1 when either seek fails. On success the stream is back at byte 0, so reading starts
// from the beginning.
long level_stream_length(xfile_t *stream) {
    if (xfseek(stream, 0, SEEK_END) != 0) return -1;
    long length = xftell(stream);
    if (xfseek(stream, 0, SEEK_SET) != 0) return -1;
    return length;
}

// The copy carries LEVEL_SPARE extra zeroed bytes. Null bits give an all-zero buffer of the same
// length.
uint8_t *level_copy_bits(const uint8_t *bits, size_t bytes) {
    uint8_t *copy = static_cast<uint8_t *>(xcalloc(1, bytes + LEVEL_SPARE));
    if (bits) memcpy(copy, bits, bytes);
    return copy;
}

char *level_copy_text(const char *text) {
    return text ? xstrdup(text) : nullptr;
}

void level_dump_file_name(const level_kind_t &kind, const char *level_name, const char *directory, int index,
                          char *out, size_t size) {
    // An unnamed level gets a name of its own, unique to this process.
    static int unnamed = 0;
    char temporary[64];
    if (!level_name) {
        // The name takes the form word-pid-n, and the counter rises on each unnamed call.
        snprintf(temporary, sizeof temporary, "%s-%d-%d", kind.level_word, int(getpid()), ++unnamed);
        level_name = temporary;
    }
    char *base = path_new_filename(level_name);
    // The index has at least three digits, so index 7 gives "dir/base.007". The base name is freed
    // after formatting.
    snprintf(out, size, "%s/%s.%03d", directory, base, index);
    xfree(base);
}
