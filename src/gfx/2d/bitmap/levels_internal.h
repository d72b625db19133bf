// The one implementation behind the mipmap and the animation containers: a
// counted list of levels (sizes, depth, pixel bytes, name, information text,
// pixels) and its container file, a 32-byte little-endian header per level
// followed by the name, the text and the pixels. The two containers differ
// only in their level record's byte-count field and in the texts and checks a
// level_kind_t gives; everything that reads a file checks it against the file.
#pragma once

#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapio.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"
#include "file/path.h"
#include "file/streamio/streamio.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

// What tells the two containers apart.
struct level_kind_t {
    const char *ident; // module identity of the container's messages
    const char *magic; // four characters
    int32_t version;
    const char *noun;        // "mipmap", "bitanim"
    const char *index_word;  // "mip-index", "frame index"
    const char *bytes_word;  // the byte-count field: "tsize", "bsize"
    const char *level_word;  // "mip", "frame"
    const char *index_check; // the text of a failed index check
    const char *record;      // the texts of the record checks: "mipmap"
    const char *list_check;  // "mipmap -> mip_list"
    const char *count_check; // "mipmap -> mips > 0"
    bool checked_io;         // every read and write tested with its own check
    bool build_notes;        // a verbose note per level built from a file
};

constexpr int LEVEL_HEADER_SIZE = 32;
constexpr int LEVEL_TEXT_MAX = 0xffff; // lengths are 16-bit fields

// Spare bytes after a level's pixels, as a bitmap's own buffer has them, so
// that a record hooked to a level reads like any bitmap.
constexpr size_t LEVEL_SPARE = 8;

// The container's out-of-sequence error (levels read, count).
[[noreturn]] void level_sequence_error(const level_kind_t &kind, int read, int count);
// "<kind_of_check>(<text>) failed" under the container's identity.
[[noreturn]] void level_check_failed(const level_kind_t &kind, const char *kind_of_check, const char *text);
// A copy of the pixels with LEVEL_SPARE zero bytes after them.
uint8_t *level_copy_bits(const uint8_t *bits, size_t bytes);
char *level_copy_text(const char *text);
// Writes one part of a level; 1 when all of it was written. The animation
// ends the run with its check when a write comes back short.
int level_save_part(const level_kind_t &kind, xfile_t *stream, const void *data, size_t size,
                    const char *check);
// Reads size bytes into data; fatal (before anything is read) when the file
// holds fewer than size bytes more, or when the read comes back short.
void level_read_part(const level_kind_t &kind, xfile_t *stream, void *data, size_t size, int64_t &remaining,
                     int read, int count, const char *check);
// Fatal when the file holds fewer than size bytes more.
void level_need(const level_kind_t &kind, size_t size, int64_t remaining, int read, int count,
                const char *check);
// The stream's length, the stream left at its start; -1 when unknown.
long level_stream_length(xfile_t *stream);
// "<directory>/<base>.<index in 3 digits>": the base is the level's name (or
// a name unique to this process) cut to its base name at its first dot.
void level_dump_file_name(const level_kind_t &kind, const char *level_name, const char *directory, int index,
                          char *out, size_t size);

// The header of one level as the file holds it.
struct level_header_t {
    char magic[4];
    int32_t version;
    int32_t left;
    int32_t xsize, ysize, bytes, bpp;
    uint32_t namelen, infolen;
};
void level_header_put(const level_header_t &header, uint8_t *raw);
level_header_t level_header_get(const uint8_t *raw);
// Fatal unless the header's sizes, depth and byte count describe a picture.
void level_header_check(const level_kind_t &kind, const level_header_t &header);

// ---- The list of levels, for both level records --------------------------------

template <typename Level, int Level::*Bytes> struct level_list {
    static Level *alloc(const level_kind_t &kind, int count) {
        if (count <= 0) level_check_failed(kind, "xverify", "total > 0");
        return static_cast<Level *>(xcalloc(size_t(count), sizeof(Level)));
    }

    static void free_all(Level *list, int count) {
        if (!list) return;
        for (int i = 0; i < count; i++) {
            if (list[i].name) xfree(list[i].name);
            if (list[i].info) xfree(list[i].info);
            if (list[i].bits) xfree(list[i].bits);
        }
        xfree(list);
    }

    static Level &at(const level_kind_t &kind, Level *list, int count, int index) {
        if (!list || index < 0 || index >= count)
            xerror(__FILE__, __LINE__, kind.ident, "xverify(%s) failed", kind.index_check);
        return list[index];
    }

    static void set_text(char *&field, const char *text) {
        if (field) xfree(field);
        field = level_copy_text(text);
    }

    static void from_bitmap(Level &level, const bitmap *source) {
        bitmap_verify(source);
        level.xsize = source->xsize;
        level.ysize = source->ysize;
        level.bpp = source->bpp;
        level.*Bytes = int(bitmap_bytesize(source));
        level.bits = level_copy_bits(source->bits, size_t(level.*Bytes));
        level.name = level_copy_text(source->name);
        level.info = level_copy_text(source->info);
    }

    static Level *build(const level_kind_t &kind, int total, const char *const *files) {
        Level *list = alloc(kind, total);
        for (int i = 0; i < total; i++) {
            const char *file = files[i];
            bitmapio_driver_t *driver = bitmapio_find_driver(nullptr, file);
            if (!driver || !driver->load)
                xerror(__FILE__, __LINE__, kind.ident, "failed to find loader for image '%s'", file);
            bitmap *image = driver->load(file);
            if (!image) xerror(__FILE__, __LINE__, kind.ident, "failed to find bitmap '%s'", file);
            if (kind.build_notes)
                xverbose(__FILE__, __LINE__, kind.ident, "adding frame %d (%dx%d %d bpp bitmap) to animation",
                         i, image->xsize, image->ysize, image->bpp);
            from_bitmap(list[i], image);
            bitmap_kill(image);
        }
        return list;
    }

    static Level *build2(const level_kind_t &kind, int total, bitmap *const *bitmaps) {
        Level *list = alloc(kind, total);
        for (int i = 0; i < total; i++)
            from_bitmap(list[i], bitmaps[i]);
        return list;
    }

    // Points the record at the level; nothing is copied.
    static void hook(const Level &level, bitmap *record) {
        record->xsize = level.xsize;
        record->ysize = level.ysize;
        record->bpp = level.bpp;
        record->bits = level.bits;
        record->name = level.name;
        record->info = level.info;
    }

    static bitmap *get(const Level &level) {
        bitmap *image = bitmap_alloc2(level.xsize, level.ysize, level.bpp);
        bitmap_setbits(image, level.bits);
        bitmap_set_name(image, level.name);
        bitmap_set_info(image, level.info);
        return image;
    }

    static int save(const level_kind_t &kind, const Level *list, int count, const char *filename) {
        xfile_t *stream = xfopen(filename, "wb");
        if (!stream) return 0;
        for (int i = 0; i < count; i++) {
            const Level &level = list[i];
            level_header_t header = {};
            memcpy(header.magic, kind.magic, 4);
            header.version = kind.version;
            header.left = count - i;
            header.xsize = level.xsize;
            header.ysize = level.ysize;
            header.bytes = level.*Bytes;
            header.bpp = level.bpp;
            header.namelen = uint32_t(level.name ? std::min<size_t>(strlen(level.name), LEVEL_TEXT_MAX) : 0);
            header.infolen = uint32_t(level.info ? std::min<size_t>(strlen(level.info), LEVEL_TEXT_MAX) : 0);
            uint8_t raw[LEVEL_HEADER_SIZE];
            level_header_put(header, raw);
            level_save_part(kind, stream, raw, sizeof raw,
                            "sizeof header == xfwrite(&header, 1, sizeof header, stream)");
            level_save_part(kind, stream, level.name, header.namelen,
                            "header.namelen == xfwrite(frame -> name, 1, header.namelen, stream)");
            level_save_part(kind, stream, level.info, header.infolen,
                            "header.infolen == xfwrite(frame -> info, 1, header.infolen, stream)");
            level_save_part(kind, stream, level.bits, size_t(level.*Bytes),
                            "frame -> bsize == xfwrite(frame -> bits, 1, frame -> bsize, stream)");
        }
        xfclose(stream);
        return 1;
    }

    // The levels of a container file; NULL when the file cannot be opened.
    static Level *load(const level_kind_t &kind, const char *filename, int &count) {
        xfile_t *stream = xfopen(filename, "rb");
        if (!stream) return nullptr;
        const long length = level_stream_length(stream);
        int64_t remaining = length < 0 ? 0 : length;
        Level *list = nullptr;
        count = 0;
        int read = 0;
        for (;;) {
            uint8_t raw[LEVEL_HEADER_SIZE];
            level_read_part(kind, stream, raw, sizeof raw, remaining, read, count,
                            "sizeof header == xfread(&header, 1, sizeof header, stream)");
            level_header_t header = level_header_get(raw);
            if (memcmp(header.magic, kind.magic, 4) != 0)
                xerror(__FILE__, __LINE__, kind.ident, "%s(%s) contains invalid magic number", kind.noun,
                       filename);
            if (header.version != kind.version)
                xerror(__FILE__, __LINE__, kind.ident,
                       "%s(%s) contains invalid version(%d) number (should be %d)", kind.noun, filename,
                       int(header.version), int(kind.version));
            if (read == 0) {
                // Each level takes at least a header: a count the file cannot hold is out of sequence.
                if (header.left < 1 || int64_t(header.left) > int64_t(length) / LEVEL_HEADER_SIZE)
                    level_sequence_error(kind, read, header.left);
                count = header.left;
                list = alloc(kind, count);
            } else if (read >= count) {
                level_sequence_error(kind, read + 1, count);
            }
            level_header_check(kind, header);
            Level &level = list[read];
            level.xsize = header.xsize;
            level.ysize = header.ysize;
            level.*Bytes = header.bytes;
            level.bpp = header.bpp;
            if (header.namelen > 0) {
                level.name = static_cast<char *>(xcalloc(1, header.namelen + 1));
                level_read_part(kind, stream, level.name, header.namelen, remaining, read, count,
                                "header.namelen == xfread(frame -> name, 1, header.namelen, stream)");
            } else {
                level.name = xstrdup(filename);
            }
            if (header.infolen > 0) {
                level.info = static_cast<char *>(xcalloc(1, header.infolen + 1));
                level_read_part(kind, stream, level.info, header.infolen, remaining, read, count,
                                "header.infolen == xfread(frame -> info, 1, header.infolen, stream)");
            }
            level_need(kind, size_t(header.bytes), remaining, read, count,
                       "header.bsize == xfread(frame -> bits, 1, header.bsize, stream)");
            level.bits = static_cast<uint8_t *>(xcalloc(1, size_t(header.bytes) + LEVEL_SPARE));
            level_read_part(kind, stream, level.bits, size_t(header.bytes), remaining, read, count,
                            "header.bsize == xfread(frame -> bits, 1, header.bsize, stream)");
            read++;
            if (header.left == 1) break;
        }
        if (read != count) level_sequence_error(kind, read, count);
        xfclose(stream);
        return list;
    }

    static void dump_bitmaps(const level_kind_t &kind, const Level *list, int count, const char *directory,
                             const char *driver) {
        for (int i = 0; i < count; i++) {
            const Level &level = list[i];
            bitmap record;
            bitmap_validate(&record);
            hook(level, &record);
            char file[STRING_MAX];
            level_dump_file_name(kind, level.name, directory, i, file, sizeof file);
            const char *shown = level.name ? level.name : "<no name>";
            xverbose(__FILE__, __LINE__, kind.ident, "dumping %s(%s) %s %d to bitmap '%s'", kind.noun, shown,
                     kind.index_word, i, file);
            if (!bitmap_filesave(&record, file, driver))
                xerror(__FILE__, __LINE__, kind.ident, "failed to dump bitmap '%s' from %s(%s) index %d",
                       file, kind.noun, shown, i);
        }
    }
};

// ---- The container record around the list -------------------------------------

template <typename Container, typename Level, int Container::*Count, Level *Container::*List,
          int Level::*Bytes>
struct level_container {
    using levels = level_list<Level, Bytes>;

    static void check(const level_kind_t &kind, const Container *container) {
        if (!container) level_check_failed(kind, "xverify", kind.record);
        if (!(container->*List)) level_check_failed(kind, "xverify", kind.list_check);
    }

    static Container *wrap(Level *list, int count) {
        Container *fresh = static_cast<Container *>(xcalloc(1, sizeof(Container)));
        fresh->*Count = count;
        fresh->*List = list;
        return fresh;
    }

    static Level &at(const level_kind_t &kind, const Container *container, int index) {
        check(kind, container);
        return levels::at(kind, container->*List, container->*Count, index);
    }

    static Container *alloc(const level_kind_t &kind, int count) {
        return wrap(levels::alloc(kind, count), count);
    }

    static void kill(Container *container) {
        if (!container) return;
        levels::free_all(container->*List, container->*Count);
        xfree(container);
    }

    static Container *build(const level_kind_t &kind, int total, const char *const *files) {
        if (!files) level_check_failed(kind, "xverify", "files");
        return wrap(levels::build(kind, total, files), total);
    }

    static Container *build2(const level_kind_t &kind, int total, bitmap *const *bitmaps) {
        if (!bitmaps) level_check_failed(kind, "xverify", "bitmaps");
        return wrap(levels::build2(kind, total, bitmaps), total);
    }

    static const char *text_or(const char *text, const char *none) { return text ? text : none; }

    static int save(const level_kind_t &kind, const Container *container, const char *filename) {
        check(kind, container);
        if (container->*Count <= 0) level_check_failed(kind, "xverify", kind.count_check);
        for (int i = 0; i < container->*Count; i++)
            if (!(container->*List)[i].bits) level_check_failed(kind, "xverify", "bits");
        return levels::save(kind, container->*List, container->*Count, filename);
    }

    static Container *load(const level_kind_t &kind, const char *filename) {
        if (!filename) level_check_failed(kind, "xverify", "filename");
        int count = 0;
        Level *list = levels::load(kind, filename, count);
        return list ? wrap(list, count) : nullptr;
    }

    static void hook(const level_kind_t &kind, const Container *container, bitmap *record, int index) {
        if (!record) level_check_failed(kind, "xverify", "bitmap");
        levels::hook(at(kind, container, index), record);
    }

    static void dump_bitmaps(const level_kind_t &kind, const Container *container, const char *directory,
                             const char *driver) {
        check(kind, container);
        if (!directory) level_check_failed(kind, "xverify", "directory");
        levels::dump_bitmaps(kind, container->*List, container->*Count, directory, driver);
    }
};
