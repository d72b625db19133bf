// Host headers. `host` describes this build as the compiler lays out its
// types (so files written by this build read back, and a file from a build
// with other sizes or alignments is refused); `target` keeps the last header
// read, whose byte order the swap functions compare with this machine's.
#include "file/hosthead.h"

#include "core/message.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <utility>

static const char *source_ident = "host.header";

static const char tag[] = "hostinfo=";
constexpr int TYPE_COUNT = 18;

static const char *const type_names[TYPE_COUNT] = {
    "void",        "char",         "short",          "int",           "long",           "size_t",
    "float",       "double",       "long double",    "void pointer",  "char pointer",   "short pointer",
    "int pointer", "long pointer", "size_t pointer", "float pointer", "double pointer", "long double pointer",
};

// Byte order, then a size and an alignment per type.
struct layout_t {
    uint8_t order;
    std::array<std::pair<uint8_t, uint8_t>, TYPE_COUNT> types;
};

template <typename T> constexpr std::pair<uint8_t, uint8_t> pair_of() {
    return {uint8_t(sizeof(T)), uint8_t(alignof(T))};
}

static constexpr layout_t host = {
    std::endian::native == std::endian::big ? uint8_t('B') : uint8_t('L'),
    {{
        {0, 0}, // void has neither
        pair_of<char>(),
        pair_of<short>(),
        pair_of<int>(),
        pair_of<long>(),
        pair_of<size_t>(),
        pair_of<float>(),
        pair_of<double>(),
        pair_of<long double>(),
        pair_of<void *>(),
        pair_of<char *>(),
        pair_of<short *>(),
        pair_of<int *>(),
        pair_of<long *>(),
        pair_of<size_t *>(),
        pair_of<float *>(),
        pair_of<double *>(),
        pair_of<long double *>(),
    }},
};

static layout_t target = {};

int hosthead_write(xfile_t *stream) {
    DEBFUNC_ENTER();
    xverify(stream);
    uint8_t bytes[HOSTHEAD_SIZE];
    uint8_t *at = bytes;
    for (int i = 0; i < 4; i++)
        *at++ = uint8_t(tag[i]);
    *at++ = host.order;
    for (const auto &[size, align] : host.types) {
        *at++ = size;
        *at++ = align;
    }
    int result = 0;
    for (uint8_t byte : bytes)
        result = xfputc(byte, stream);
    return result;
}

// A byte read at the end of the file counts as 255.
static uint8_t read_byte(xfile_t *stream) {
    const int c = xfgetc(stream);
    return uint8_t(c == EOF ? 255 : c);
}

int hosthead_read(xfile_t *stream) {
    DEBFUNC_ENTER();
    xverify(stream);
    for (int i = 0; i < 4; i++)
        if (read_byte(stream) != uint8_t(tag[i])) return 0;
    target.order = read_byte(stream);
    if (target.order != 'B' && target.order != 'L') return 0;
    for (auto &[size, align] : target.types) {
        size = read_byte(stream);
        align = read_byte(stream);
    }
    return 1;
}

void hosthead_check(xfile_t *stream) {
    DEBFUNC_ENTER();
    xverify(stream);
    xverify(stream->fname);
    if (!hosthead_read(stream)) XERROR("failed to read host header (file='%s')", stream->fname);
    for (int i = 0; i < TYPE_COUNT; i++) {
        const auto [host_size, host_align] = host.types[size_t(i)];
        const auto [file_size, file_align] = target.types[size_t(i)];
        if (host_size != file_size)
            XERROR("data size/alignment clash on type '%s' (host=%d, target=%d) at file %s", type_names[i],
                   host_size, file_size, stream->fname);
        if (host_align != file_align)
            XERROR("data size/alignment clash on type '%s' (host=%d, target=%d) at file %s", type_names[i],
                   host_align, file_align, stream->fname);
    }
}

// Reverses `count` bytes at val when the last header read has another byte
// order than this machine (also before any read, when it holds none).
static void *swap(void *val, int count) {
    DEBFUNC_ENTER();
    xverify(val);
    if (target.order == host.order) return val;
    uint8_t *s = static_cast<uint8_t *>(val);
    for (int i = 0; i < count / 2; i++)
        std::swap(s[i], s[count - 1 - i]);
    return val;
}

void *hosthead_swap_short(void *val) {
    return swap(val, 2);
}

void *hosthead_swap_int(void *val) {
    return swap(val, 4);
}

// The system's long has four bytes on every host.
void *hosthead_swap_long(void *val) {
    return swap(val, 4);
}

void hosthead_dump() {
    DEBFUNC_ENTER();
    printf("/* hosthead specific information, automatically generated - do not edit */\n\n");
    if (host.order == 'L')
        printf("#define PLATFORM_ENDIAN  'L' /* little endian */\n");
    else if (host.order == 'B')
        printf("#define PLATFORM_ENDIAN  'B' /* big endian */\n");
    else
        xassert(0);
    printf("\n");
    printf("typedef struct {\n");
    printf("  const char * type  ; /* type name */ \n");
    printf("  const size_t size  ; /* type size */ \n");
    printf("  const size_t align ; /* alignment of type */\n");
    printf("} typeinfo_t ;\n\n");
    printf("static const typeinfo_t typeinfo[] = {\n");
    printf("/* type name                       size   alignment */\n");
    for (int i = 1; i < TYPE_COUNT; i++) {
        char quoted[64];
        snprintf(quoted, sizeof quoted, "\"%s\"", type_names[i]);
        printf(" { %-32s, %-2d,     %-2d },\n", quoted, host.types[size_t(i)].first,
               host.types[size_t(i)].second);
    }
    printf(" { %-32s, %-2d,     %-2d } /* terminator */\n", "NULL", 0, 0);
    printf("};\n");
    fflush(stdout);
}
