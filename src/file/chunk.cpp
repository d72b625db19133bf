// Chunk files through the stream switch. Headers are packed and unpacked
// field by field; before a chunk's data is allocated, its item count times
// its item size (in 64 bits) is checked against the bytes the file still
// holds, so a damaged file ends in a message, never in a huge allocation or
// a read past the end. A file that ends inside a header counts as ended.
#include "file/chunk.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"
#include "file/bytes.h"
#include "file/streamio/streamio.h"

#include <cstdio>
#include <cstring>

static const char *source_ident = "chunkfile";

// A development check of the arguments, reported with the given text.
#if WREN_DEVELOPMENT
#define CHUNK_VERIFY(expr, text) ((expr) ? (void)0 : XERROR("xverify(%s) failed", text))
#else
#define CHUNK_VERIFY(expr, text) ((void)0)
#endif

// Bytes between the stream's position and its end, or -1 when unknown.
static int64_t bytes_left(xfile_t *stream) {
    DEBFUNC_ENTER();
    const long here = xftell(stream);
    if (here < 0 || xfseek(stream, 0, SEEK_END) != 0) return -1;
    const long end = xftell(stream);
    if (xfseek(stream, here, SEEK_SET) != 0 || end < here) return -1;
    return int64_t(end) - here;
}

chunkfile_t *chunkfile_open(const char *name, const char *mode, const char *id) {
    DEBFUNC_ENTER();
    xverify(name);
    xverify(mode);
    xfile_t *stream = xfopen(name, mode);
    if (!stream) return nullptr;
    auto *file = static_cast<chunkfile_t *>(xmalloc(sizeof(chunkfile_t)));
    file->stream = stream;
    if (!id) return file;

    const size_t length = strlen(id);
    if (streamio_is_write(mode)) {
        chunk_t chunk = {CHUNK_ID, 1, static_cast<uint32_t>(length), {}, const_cast<char *>(id)};
        chunk_write(file, &chunk);
    } else if (streamio_is_read(mode)) {
        chunk_t chunk;
        // Only the bytes present are compared: a shorter text does not match.
        const bool match = chunk_read(file, &chunk) && uint64_t(chunk.size) * chunk.items >= length &&
                           memcmp(chunk.data, id, length) == 0;
        if (chunk.data) xfree(chunk.data);
        if (!match) {
            xfclose(file->stream);
            xfree(file);
            return nullptr;
        }
    }
    return file;
}

chunk_t *chunk_read(chunkfile_t *file, chunk_t *chunk) {
    DEBFUNC_ENTER();
    CHUNK_VERIFY(file, "chunkfile");
    CHUNK_VERIFY(file->stream, "chunkfile -> stream");
    CHUNK_VERIFY(chunk, "chunk");
    chunk->data = nullptr;
    const int64_t left = bytes_left(file->stream);
    unsigned char header[CHUNK_HEADER_SIZE];
    if (left < CHUNK_HEADER_SIZE || xfread(header, 1, sizeof header, file->stream) != sizeof header) {
        chunk->type = CHUNK_END;
        chunk->size = chunk->items = 0;
        return nullptr;
    }
    chunk->type = get_le32(header);
    chunk->size = get_le32(header + 4);
    chunk->items = get_le32(header + 8);
    memcpy(chunk->reserved, header + 12, sizeof chunk->reserved);
    if (chunk->type == CHUNK_END) return nullptr;
    if (chunk->size == 0) {
        XWARNING("chunk(%d) contains no size", static_cast<int>(chunk->type));
        return nullptr;
    }
    if (chunk->items == 0) {
        XWARNING("chunk(%d) contains no items", static_cast<int>(chunk->type));
        return nullptr;
    }
    const uint64_t bytes = uint64_t(chunk->size) * chunk->items;
    if (bytes > uint64_t(left - CHUNK_HEADER_SIZE))
        XERROR("chunk(%d) of %u items of %u bytes reaches beyond the end of file '%s'",
               static_cast<int>(chunk->type), chunk->items, chunk->size, file->stream->fname);
    chunk->data = xcalloc(1, static_cast<size_t>(bytes));
    if (xfread(chunk->data, 1, static_cast<size_t>(bytes), file->stream) != bytes)
        XERROR("chunk(%d) of %u items of %u bytes reaches beyond the end of file '%s'",
               static_cast<int>(chunk->type), chunk->items, chunk->size, file->stream->fname);
    return chunk;
}

uint32_t chunk_write(chunkfile_t *file, chunk_t *chunk) {
    DEBFUNC_ENTER();
    CHUNK_VERIFY(file, "chunkfile");
    CHUNK_VERIFY(file->stream, "chunkfile -> stream");
    chunk_t end = {CHUNK_END, 0, 0, {}, nullptr};
    if (chunk) {
        CHUNK_VERIFY(chunk->size, "chunk -> size");
        CHUNK_VERIFY(chunk->items, "chunk -> items");
    } else {
        chunk = &end;
    }
    memset(chunk->reserved, 0, sizeof chunk->reserved);
    unsigned char header[CHUNK_HEADER_SIZE];
    put_le32(header, chunk->type);
    put_le32(header + 4, chunk->size);
    put_le32(header + 8, chunk->items);
    memcpy(header + 12, chunk->reserved, sizeof chunk->reserved);
    uint32_t written = static_cast<uint32_t>(xfwrite(header, sizeof header, 1, file->stream));
    if (chunk->data && chunk->size && chunk->items)
        written = static_cast<uint32_t>(xfwrite(chunk->data, chunk->size, chunk->items, file->stream));
    return written;
}

void chunk_dump(const chunk_t *chunk) {
    DEBFUNC_ENTER();
    CHUNK_VERIFY(chunk, "chunk");
    XVERBOSE("chunk_dump: type  = %d", static_cast<int32_t>(chunk->type));
    XVERBOSE("chunk_dump: size  = %u", chunk->size);
    XVERBOSE("chunk_dump: items = %u", chunk->items);
}

int chunkfile_close(chunkfile_t *file) {
    DEBFUNC_ENTER();
    CHUNK_VERIFY(file, "chunkfile");
    CHUNK_VERIFY(file->stream, "chunkfile -> stream");
    const int result = xfclose(file->stream);
    xfree(file);
    return result;
}
