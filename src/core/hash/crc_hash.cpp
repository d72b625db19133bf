// CRC-32 (ISO 3309 / IEEE 802.3: reflected polynomial 0xEDB88320, register
// preset and final inversion) of buffers, strings and streams. The 1 KiB
// lookup table is not static data: it lives as the block "crc_table" in the
// system cache and is rebuilt whenever the cache has evicted it, so every
// entry point fetches it afresh and never holds it across an allocation.
#include "core/hash/hash.h"

#include "core/memio/xcache.h"
#include "core/message.h"
#include "core/xstring.h"
#include "file/streamio/streamio.h"

#include <array>
#include <cstdio>
#include <cstring>

[[maybe_unused]] static const char *source_ident = "hash.crc32";

constexpr uint32_t POLYNOMIAL = 0xEDB88320u;
constexpr int TABLE_ENTRIES = 256;

// Owner variable of the table's block; the system cache sets it to NULL when
// it takes the block back.
static void *crc_table = nullptr;

static void build_table(uint32_t *table) {
    DEBFUNC_ENTER();
    xverify(table);
    for (uint32_t i = 0; i < TABLE_ENTRIES; i++) {
        uint32_t r = i;
        for (int bit = 0; bit < 8; bit++)
            r = (r & 1u) ? (r >> 1) ^ POLYNOMIAL : r >> 1;
        table[i] = r;
    }
}

static const uint32_t *get_table() {
    DEBFUNC_ENTER();
    // The system cache is asked for only when the table must be built: its
    // set-up reads the configuration, which a plain hash has no need of.
    if (!xcache_getpointer(&crc_table)) {
        void *block =
            xcache_alloc(mcache_getbase(), &crc_table, TABLE_ENTRIES * sizeof(uint32_t), "crc_table");
        build_table(static_cast<uint32_t *>(block));
    }
    return static_cast<const uint32_t *>(xcache_getpointer(&crc_table));
}

static uint32_t crc_update(const uint32_t *table, uint32_t r, const unsigned char *bytes, size_t length) {
    for (size_t i = 0; i < length; i++)
        r = (r >> 8) ^ table[(r ^ bytes[i]) & 0xFFu];
    return r;
}

uint32_t hash_compute(const void *source, int length) {
    DEBFUNC_ENTER();
    xverify(source);
    xverify(length > 0);
    const uint32_t *table = get_table();
    if (!source || length <= 0) return 0;
    return ~crc_update(table, 0xFFFFFFFFu, static_cast<const unsigned char *>(source),
                       static_cast<size_t>(length));
}

uint32_t hash_string(const char *string) {
    DEBFUNC_ENTER();
    xverify(string);
    xverify(xstrlen(string) > 0);
    const uint32_t *table = get_table();
    if (!string) return 0;
    return ~crc_update(table, 0xFFFFFFFFu, reinterpret_cast<const unsigned char *>(string), strlen(string));
}

uint32_t hash_stream(xfile_t *stream) {
    DEBFUNC_ENTER();
    xverify(stream);
    get_table();
    if (!stream) return 0;
    // Bytes are gathered in chunks and the table fetched again per chunk: a
    // stream driver may allocate in the system cache while it reads.
    std::array<unsigned char, 4096> chunk;
    uint32_t r = 0xFFFFFFFFu;
    bool at_end = false;
    while (!at_end) {
        size_t n = 0;
        while (n < chunk.size()) {
            const int c = xfgetc(stream);
            if (c == EOF) {
                at_end = true;
                break;
            }
            chunk[n++] = static_cast<unsigned char>(c);
        }
        r = crc_update(get_table(), r, chunk.data(), n);
    }
    return ~r;
}
