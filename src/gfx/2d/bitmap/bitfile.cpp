// File-type recognition: a file's first 16 bytes are matched against the
// table of magic byte strings, longest marks first, and the first hit names
// its type; a file that cannot be read, changes while it is read or matches
// no mark, and a FIFO or device (never opened to be looked at), is named by
// its lower-cased extension instead. Type names that a registered driver
// carries lead the registry to that driver; the others only name the type.
#include "gfx/2d/bitmap/bitmapio.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"
#include "file/streamio/streamio.h"

#include <cstdio>
#include <cstring>

static const char *source_ident = "bitmap::file-recognition";

struct file_signature_t {
    int offset;
    int length;
    const char *magic;
    const char *extension;
    const char *type;
};

// Ordered by falling mark length; the first hit wins, so the one-byte marks
// of "pcx" and "targa" only take files that no longer mark claims.
static constexpr file_signature_t signatures[] = {
    {0, 14, "id=ImageMagick", ".mif", "miff"},
    {0, 10, "#?RADIANCE", ".rad", "radiance"},
    {0, 8, "\x89PNG\r\n\x1a\n", ".png", "png"},
    {0, 7, "LBLSIZE", ".vic", "vicar"},
    {0, 6, "NJPL1I", ".vic", "vicar"},
    {0, 6, "SIMPLE", ".fit", "fits"},
    {0, 6, "mhwanh", ".raw", "alchemy"},
    {0, 5, "%!PDF", ".pdf", "pdf"},
    {0, 5, "GIF87", ".gif", "gif87a"},
    {0, 5, "GIF89", ".gif", "gif89a"},
    {0, 4, "FORM", ".iff", "iff"},
    {0, 4, "SBM2", ".sbm", "sbm2"},
    {0, 4, "SBM3", ".sba", "sbm3"},
    {6, 4, "JFIF", ".jpg", "jpeg"},
    {0, 4, "\x0e\x03\x13\x01", ".hdf", "hdf"},
    {0, 4, "PCD_", ".pcd", "pcd"},
    {0, 4, "\x59\xa6\x6a\x95", ".sun", "sun"},
    {0, 4, "MM\x00\x2a", ".tif", "tiff"},
    {0, 4, "II\x2a\x00", ".tif", "tiff"},
    {0, 4, "IKRA", ".ikr", "ikr"},
    {0, 4, "IKRB", ".ikr", "ikr"},
    {0, 4, "%!PS", ".ps", "*postscript"},
    {0, 3, "IT0", ".fit", "fits"},
    {0, 3, "P6\n", ".ppm", "portable pixmap"},
    {0, 3, "P6\n", ".pnm", "portable pixmap"},
    {0, 3, "P3\n", ".ppm", "portable pixmap"},
    {0, 3, "P5\n", ".pgm", "portable pixmap"},
    {0, 3, "P2\n", ".pgm", "portable pixmap"},
    {0, 2, "BM", ".bmp", "windows bitmap"},
    {0, 2, "\x01\xda", ".sgi", "sgi"},
    {0, 2, "\x52\xcc", ".rle", "rle"},
    {0, 1, "\x0a", ".pcx", "pcx"},
    {0, 1, "\x00", ".tga", "targa"},
    {0, 0, nullptr, nullptr, nullptr},
};

constexpr int MAGIC_MAX = 16;

static bool resolved_reported = false;

// Says once per run which of the table's types lead to a registered driver.
static void report_resolution() {
    DEBFUNC_ENTER();
    resolved_reported = true;
    for (const file_signature_t *signs = signatures; signs->type; signs++) {
        const bitmapio_driver_t *info = bitmapio_find_driver(signs->type, nullptr);
        if (info) {
            BITMAP_VERIFY(info->name, "info");
            XVERBOSE("resolved bitmap loader for filetype '%s' (found driver ; %s)", signs->type, info->name);
        } else {
            XWARNING("failed to resolve bitmap loader for filetype '%s'", signs->type);
        }
    }
}

// The first row whose mark the file's first bytes hold; a row whose mark
// lies beyond a short file cannot match.
static const char *type_by_magic(const unsigned char *head, size_t size) {
    DEBFUNC_ENTER();
    for (const file_signature_t *signs = signatures; signs->type; signs++) {
        BITMAP_VERIFY(signs->magic, "signs -> magic");
        if (signs->length <= 0 || signs->length > MAGIC_MAX) continue;
        if (size_t(signs->offset) + size_t(signs->length) > size) continue;
        if (memcmp(head + signs->offset, signs->magic, size_t(signs->length)) == 0) return signs->type;
    }
    return nullptr;
}

// Whether the file the stream switch would open under this name is a FIFO
// or device: opening it to read would wait for a writer, or take away bytes
// meant for the reader or the load that follows. A regular file the run was
// given as input (/dev/stdin redirected from it) is read from its start
// each time, and loses nothing.
static bool special_file(const char *filename) {
    DEBFUNC_ENTER();
    char *name = streamio_map_name(filename);
    const bool special = streamio_special(name) != 0 && !streamio_input_file(name);
    xfree(name);
    return special;
}

const char *bitmap_filetype_extension(const unsigned char *head, size_t size) {
    DEBFUNC_ENTER();
    const char *type = head ? type_by_magic(head, size) : nullptr;
    for (const file_signature_t *signs = signatures; type && signs->type; signs++)
        if (signs->type == type) return signs->extension;
    return nullptr;
}

const char *bitmap_filetype(const char *filename) {
    DEBFUNC_ENTER();
    BITMAP_VERIFY(filename, "filename");
    if (!filename) return nullptr;
    if (!resolved_reported) report_resolution();

    // Opened through the stream switch (so the driver it picks traces it),
    // and only the bytes the marks need read, once, without a lock, and kept
    // nowhere: another run may be writing the file, and a file that changes
    // under the look is of unknown type, named by its extension.
    streamio_operation_scope operation;
    const char *type = nullptr;
    {
        streamio_look_scope look;
        if (xfile_t *stream = special_file(filename) ? nullptr : xfopen(filename, "rb")) {
            unsigned char head[MAGIC_MAX];
            const int64_t got = streamio_read_head(stream, head, sizeof head);
            if (got > 0) type = type_by_magic(head, size_t(got));
            if (xfclose(stream) == EOF) XERROR("xassert(%s) failed", "EOF != xfclose(stream)");
        }
    }
    if (type) return type;

    const char *dot = strrchr(filename, '.');
    if (!dot) return nullptr;
    char suffix[STRING_MAX];
    snprintf(suffix, sizeof suffix, "%s", dot);
    xstrlwr(suffix);
    for (const file_signature_t *signs = signatures; signs->type; signs++)
        if (xstring_match(suffix, signs->extension)) return signs->type;
    return nullptr;
}
