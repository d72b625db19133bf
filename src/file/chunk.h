// Chunk files: self-describing binary records, each a 44-byte header (type,
// bytes per item, item count, 32 reserved bytes; little-endian) followed by
// its items, ended by an end chunk. An optional first chunk carries an
// identification text that a reader can demand.
#pragma once

#include "core/wren.h"

#include <cstdint>

struct xfile_t;

constexpr uint32_t CHUNK_ID = 0xAA00;  // the identification chunk
constexpr uint32_t CHUNK_END = 0xFF00; // the end chunk
constexpr int CHUNK_HEADER_SIZE = 44;

struct chunk_t {
    uint32_t type;
    uint32_t size;  // bytes per item
    uint32_t items; // number of items
    unsigned char reserved[32];
    void *data; // items x size bytes, or NULL
};

struct chunkfile_t {
    xfile_t *stream;
};

chunkfile_t *chunkfile_open(const char *name, const char *mode, const char *id);
chunk_t *chunk_read(chunkfile_t *file, chunk_t *chunk);
uint32_t chunk_write(chunkfile_t *file, chunk_t *chunk);
void chunk_dump(const chunk_t *chunk);
int chunkfile_close(chunkfile_t *file);
