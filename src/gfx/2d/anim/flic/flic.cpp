// The FLI/FLC player. A file is read once into one block of the memory layer
// (memory mode) or frame by frame from its stream (stream mode); every frame's
// chunks are decoded into the caller's width x height buffer through a reader
// that is bounded by the chunk and writes that are bounded by the picture, so
// a damaged file ends in a message naming the file and frame, never in a read
// or write outside the blocks. Frames play in order and wrap to the first.
#include "gfx/2d/anim/flic/flic.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/timer.h"
#include "core/xstring.h"
#include "file/streamio/streamio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

static const char *source_ident = "flic";

constexpr int HEADER_SIZE = 128;
constexpr int FRAME_HEADER_SIZE = 16;
constexpr int CHUNK_HEADER_SIZE = 6;
constexpr size_t READ_PIECE = 32700;
constexpr int64_t SPEED_MAX = 100000000; // keeps 10 x speed inside a timer count

enum chunk_type : int {
    CHUNK_DELTA_FLC = 7,
    CHUNK_DELTA_FLI = 12,
    CHUNK_BLACK = 13,
    CHUNK_BYTE_RUN = 15,
    CHUNK_COPY = 16,
};

static uint32_t get_le16(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

static uint32_t get_le32(const uint8_t *p) {
    return get_le16(p) | get_le16(p + 2) << 16;
}

namespace {

// Where a decoder is, for its messages.
struct place_t {
    const char *name;
    int frame;
    int type;

    [[noreturn]] void fail(const char *what) const {
        XERROR("flic(%s) frame %d chunk type %d: %s", name, frame, type, what);
    }
};

// A bounded reader over one chunk's data.
struct reader_t {
    const uint8_t *data;
    size_t size, at;
    const place_t &place;

    const uint8_t *take(size_t n) {
        if (n > size - at) place.fail("data ends before the chunk's contents");
        const uint8_t *p = data + at;
        at += n;
        return p;
    }
    int u8() { return *take(1); }
    int s8() { return int8_t(*take(1)); }
    int u16() { return int(get_le16(take(2))); }
    bool empty() const { return at >= size; }
};

// The target picture; every write is checked against its rows.
struct picture_t {
    uint8_t *pixels;
    int width, height;
    const place_t &place;

    uint8_t *row(int y, int x, int64_t count) const {
        if (y < 0 || y >= height) place.fail("line outside the picture");
        if (x < 0 || count < 0 || x + count > width) place.fail("run outside the picture's line");
        return pixels + size_t(y) * size_t(width) + size_t(x);
    }
};

// Chunk 7: per line, opcode words (line skip, last pixel) up to a packet
// count, then packets of a column skip and a signed count of words: positive
// copies that many words, negative repeats the next word.
void delta_flc(reader_t &in, const picture_t &out) {
    int lines = in.u16();
    int y = 0;
    while (lines-- > 0) {
        int last_pixel = -1;
        int packets;
        for (;;) {
            int word = in.u16();
            if ((word & 0xC000) == 0xC000) {
                y += 0x10000 - word; // a negative count of lines to skip
                if (y > out.height) out.place.fail("line skip beyond the picture");
            } else if ((word & 0xC000) == 0x8000) {
                last_pixel = word & 0xff;
            } else if (word & 0xC000) {
                out.place.fail("undefined opcode word");
            } else {
                packets = word;
                break;
            }
        }
        int x = 0;
        while (packets-- > 0) {
            x += in.u8();
            int count = in.s8();
            if (count > 0) {
                memcpy(out.row(y, x, 2 * count), in.take(size_t(2 * count)), size_t(2 * count));
                x += 2 * count;
            } else if (count < 0) {
                const uint8_t *word = in.take(2);
                uint8_t *p = out.row(y, x, -2 * count);
                for (int i = 0; i < -count; i++, p += 2)
                    p[0] = word[0], p[1] = word[1];
                x -= 2 * count;
            }
        }
        if (last_pixel >= 0) *out.row(y, out.width - 1, 1) = uint8_t(last_pixel);
        y++;
    }
}

// Chunk 12: lines to skip, a line count, and per line packets of a column
// skip and a signed count: positive copies that many bytes, negative repeats
// the next byte.
void delta_fli(reader_t &in, const picture_t &out) {
    int y = in.u16();
    int lines = in.u16();
    for (; lines > 0; lines--, y++) {
        int packets = in.u8();
        int x = 0;
        while (packets-- > 0) {
            x += in.u8();
            int count = in.s8();
            if (count > 0) {
                memcpy(out.row(y, x, count), in.take(size_t(count)), size_t(count));
                x += count;
            } else if (count < 0) {
                int value = in.u8();
                memset(out.row(y, x, -count), value, size_t(-count));
                x -= count;
            }
        }
    }
}

// Chunk 15: per line a packet count byte (not relied on: lines wider than
// its range need more packets), then packets of a signed count until the
// line is full: positive repeats the next byte, negative copies bytes.
void byte_run(reader_t &in, const picture_t &out) {
    for (int y = 0; y < out.height; y++) {
        in.u8();
        int x = 0;
        while (x < out.width) {
            int count = in.s8();
            if (count > 0) {
                int value = in.u8();
                memset(out.row(y, x, count), value, size_t(count));
                x += count;
            } else if (count < 0) {
                memcpy(out.row(y, x, -count), in.take(size_t(-count)), size_t(-count));
                x -= count;
            }
        }
    }
}

void decode_chunk(int type, reader_t &in, const picture_t &out) {
    const size_t pixels = size_t(out.width) * size_t(out.height);
    switch (type) {
    case CHUNK_DELTA_FLC:
        delta_flc(in, out);
        break;
    case CHUNK_DELTA_FLI:
        delta_fli(in, out);
        break;
    case CHUNK_BLACK:
        memset(out.pixels, 0, pixels);
        break;
    case CHUNK_BYTE_RUN:
        byte_run(in, out);
        break;
    case CHUNK_COPY:
        memcpy(out.pixels, in.take(pixels), pixels);
        break;
    default: // colour maps, stamps and the rest
        break;
    }
}

} // namespace

// ---- Loading ------------------------------------------------------------------------

static long stream_length(xfile_t *stream) {
    if (xfseek(stream, 0, SEEK_END) != 0) return -1;
    return xftell(stream);
}

flic *flic_load(const char *filename, int mode) {
    DEBFUNC_ENTER();
    xverify_always(filename);
    xverify_always(mode >= FLIC_MEMORY && mode <= FLIC_MEMORY_OR_STREAM);
    xfile_t *stream = xfopen(filename, "rb");
    if (!stream) return nullptr;
    uint8_t header[HEADER_SIZE];
    const int magic =
        xfread(header, 1, sizeof header, stream) == sizeof header ? int(get_le16(header + 4)) : 0;
    if (magic != FLIC_FLI_MAGIC && magic != FLIC_FLC_MAGIC) {
        xfclose(stream);
        return nullptr;
    }
    const long length = stream_length(stream);
    const int64_t first = magic == FLIC_FLC_MAGIC ? int64_t(get_le32(header + 80)) : HEADER_SIZE;
    if (length < 0 || first < HEADER_SIZE || first > length)
        XERROR("flic(%s) first frame offset %lld outside the file", filename, (long long)first);
    // A file longer than its header's size field is cut there.
    const int64_t end = std::min<int64_t>(int64_t(get_le32(header)), length);
    const int64_t bytes = std::max<int64_t>(end - first, 0);
    if (bytes > INT32_MAX) XERROR("flic(%s) too large (%lld bytes)", filename, (long long)bytes);

    const bool in_memory = mode != FLIC_STREAM && bytes <= FLIC_MEMORY_MAX;
    if (mode == FLIC_MEMORY && !in_memory) {
        xfclose(stream);
        return nullptr;
    }

    flic *player = static_cast<flic *>(xcalloc(1, sizeof(flic)));
    player->frames = int(get_le16(header + 6));
    player->width = int(get_le16(header + 8));
    player->height = int(get_le16(header + 10));
    if (player->frames < 1 || player->width < 1 || player->height < 1)
        XERROR("flic(%s) has no frames or no picture (%d frames of %dx%d)", filename, player->frames,
               player->width, player->height);
    int64_t speed = int64_t(get_le16(header + 16));
    if (magic == FLIC_FLC_MAGIC) {
        speed = int64_t(get_le32(header + 16)) * 7 / 100;
        if (speed == 0) speed = 1;
    }
    player->speed = int(std::min(speed, SPEED_MAX));
    player->first = int(first);
    player->size = int(bytes);
    player->name = xstrdup(filename);
    if (xfseek(stream, long(first), SEEK_SET) != 0) XERROR("flic(%s) cannot reach its first frame", filename);

    if (!in_memory) {
        player->stream = stream;
        return player;
    }
    player->data = static_cast<uint8_t *>(xmalloc(size_t(bytes) + 1));
    size_t filled = 0;
    while (filled < size_t(bytes)) {
        size_t piece = std::min(READ_PIECE, size_t(bytes) - filled);
        size_t got = xfread(player->data + filled, 1, piece, stream);
        filled += got;
        if (got < piece) break;
    }
    player->size = int(filled);
    xfclose(stream);
    return player;
}

void flic_unload(flic *player) {
    DEBFUNC_ENTER();
    if (!player) return;
    if (player->stream) xfclose(player->stream);
    if (player->data) xfree(player->data);
    if (player->name) xfree(player->name);
    xfree(player);
}

// ---- Playing ------------------------------------------------------------------------

// The next size bytes of the frames: in memory a pointer into the block, from
// the stream a read into the buffer, or, without a buffer, a seek past them.
// Fatal when the file ends before them.
static const uint8_t *next_bytes(flic *player, size_t size, uint8_t *buffer, int frame) {
    const int at = player->data ? player->offset : player->position;
    if (size > size_t(player->size - at))
        XERROR("flic(%s) frame %d: the file ends inside the frame", player->name, frame);
    if (player->data) {
        player->offset += int(size);
        return player->data + at;
    }
    player->position += int(size);
    bool ok = buffer ? size == 0 || xfread(buffer, 1, size, player->stream) == size
                     : xfseek(player->stream, long(player->first) + player->position, SEEK_SET) == 0;
    if (!ok) XERROR("flic(%s) frame %d: the file ends inside the frame", player->name, frame);
    return buffer;
}

int flic_play(flic *player, uint8_t *target) {
    DEBFUNC_ENTER();
    xverify_always(player);
    xverify_always(target);
    const int number = player->frame;
    uint8_t header_buffer[FRAME_HEADER_SIZE];
    const uint8_t *header;
    uint32_t frame_size;
    for (;;) {
        header = next_bytes(player, FRAME_HEADER_SIZE, header_buffer, number);
        frame_size = get_le32(header);
        if (frame_size < FRAME_HEADER_SIZE)
            XERROR("flic(%s) frame %d: frame size %u too small", player->name, number, unsigned(frame_size));
        if (get_le16(header + 4) != FLIC_PREFIX_MAGIC) break;
        // A prefix chunk before the frames carries nothing the player uses.
        next_bytes(player, frame_size - FRAME_HEADER_SIZE, nullptr, number);
    }
    if (get_le16(header + 4) != FLIC_FLXFRAME_MAGIC)
        XERROR("xverify(%s) failed", "frame -> magic == FLIC_FLXFRAME_MAGIC");
    const int chunks = int(get_le16(header + 6));
    const size_t body_size = frame_size - FRAME_HEADER_SIZE;
    // The stream's block is allocated only once the file is known to hold it.
    uint8_t *block = nullptr;
    if (!player->data && body_size > 0 && body_size <= size_t(player->size - player->position))
        block = static_cast<uint8_t *>(xmalloc(body_size));
    const uint8_t *body = next_bytes(player, body_size, block ? block : header_buffer, number);

    size_t at = 0;
    for (int c = 0; c < chunks; c++) {
        place_t place = {player->name, number, -1};
        if (body_size - at < CHUNK_HEADER_SIZE) place.fail("chunk header beyond the frame");
        const uint32_t chunk_size = get_le32(body + at);
        place.type = int(get_le16(body + at + 4));
        if (chunk_size < CHUNK_HEADER_SIZE || chunk_size > body_size - at)
            place.fail("chunk size beyond the frame");
        reader_t in = {body + at + CHUNK_HEADER_SIZE, chunk_size - CHUNK_HEADER_SIZE, 0, place};
        picture_t out = {target, player->width, player->height, place};
        decode_chunk(place.type, in, out);
        at += chunk_size;
    }

    if (player->speed) timer_sleep(10u * unsigned(player->speed), nullptr);
    if (block) xfree(block);

    if (++player->frame < player->frames) return 0;
    // The cycle is complete: the next call draws the first frame again.
    player->frame = 0;
    player->offset = 0;
    if (player->stream) {
        player->position = 0;
        if (xfseek(player->stream, long(player->first), SEEK_SET) != 0)
            XERROR("flic(%s) cannot reach its first frame", player->name);
    }
    return 1;
}
