// The bitmap record: creation, copying, destruction, pixel addressing,
// comparison and the development validation that guards every bitmap
// operation. Pixel buffers get 8 spare bytes and are rounded up to 32 bytes;
// sizes are computed in 64 bits and refused, in both configurations, when a
// side is not positive or the byte count would not fit an int. Under
// AddressSanitizer the spare bytes are poisoned, so that a single byte read or
// written past the last pixel is reported. Files go through the registered
// drivers; a failed load or save keeps its reason for the caller.
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmap_internal.h"
#include "gfx/2d/bitmap/bitmapio.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"
#include "file/path.h"
#include "file/resource.h"
#include "file/streamio/locks_internal.h"
#include "file/streamio/streamio.h"
#include "file/streamio/walk_internal.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

static const char *source_ident = "bitmap";

constexpr int BUFFER_EXTRA = 8;
constexpr int BUFFER_ALIGN = 32;

[[maybe_unused]] static inline int inside(const bitmap *bitmap, int xpos, int ypos) {
    return xpos >= 0 && ypos >= 0 && xpos < bitmap->xsize && ypos < bitmap->ysize;
}

// Bytes of the pixels of a bitmap of the given record sizes; 0 without pixels.
static size_t pixel_bytes(const bitmap *bitmap) {
    return size_t(int64_t(bitmap->xsize) * bitmap->ysize * BITMAP_DEPTH_BYTES(bitmap->bpp));
}

static size_t padded_size(int64_t bytes) {
    int64_t n = bytes + BUFFER_EXTRA;
    return size_t((n + BUFFER_ALIGN - 1) / BUFFER_ALIGN * BUFFER_ALIGN);
}

// The spare bytes behind the pixels of a padded buffer of size bytes belong to
// no pixel: no one may read or write them (development builds under
// AddressSanitizer report it).
static void poison_spare(const bitmap *bitmap, size_t size) {
    const size_t bytes = pixel_bytes(bitmap);
    memio_poison(bitmap->bits + bytes, size - bytes);
}

// The validation with the shortest side allowed: BITMAP_SIDE_MIN for the
// development checks, 1 where a release build takes any picture with pixels.
static void verify_sides_from(const bitmap *bitmap, int side_min, const char *file, int line) {
    DEBFUNC_ENTER();
    BITMAP_CHECK(file, "file");
    if (!bitmap) XERROR("null bitmap in %s(%d)", file, line);
    if (!bitmap->bits) XERROR("null bitmap-bits in %s(%d)", file, line);
    if (bitmap->xsize < side_min || bitmap->xsize > BITMAP_SIDE_MAX)
        XERROR("xsize boundary error in %s(%d) (xsize = %d)", file, line, bitmap->xsize);
    if (bitmap->ysize < side_min || bitmap->ysize > BITMAP_SIDE_MAX)
        XERROR("ysize boundary error in %s(%d) (ysize = %d)", file, line, bitmap->ysize);
    switch (bitmap->bpp) {
    case 8:
    case 15:
    case 16:
    case 24:
    case 32:
        break;
    default:
        XERROR("invalid bpp specification in %s(%d) (bpp = %d)", file, line, bitmap->bpp);
    }
    if (bitmap->stamp != BITMAP_STAMP) XERROR("invalid bitmap stamp in %s(%d)", file, line);
}

void bitmap_verify_internal(const bitmap *bitmap, const char *file, int line) {
    verify_sides_from(bitmap, BITMAP_SIDE_MIN, file, line);
}

bitmap *bitmap_alloc() {
    DEBFUNC_ENTER();
    struct bitmap *fresh = static_cast<struct bitmap *>(xcalloc(1, sizeof(struct bitmap)));
    return bitmap_validate(fresh);
}

bitmap *bitmap_alloc2(int xsize, int ysize, int bpp) {
    DEBFUNC_ENTER();
    int64_t bytes = BITMAP_BYTE_COUNT(xsize, ysize, bpp, "xsize * ysize * num_channels(bpp) > 0");
    struct bitmap *fresh = bitmap_alloc();
    fresh->xsize = xsize;
    fresh->ysize = ysize;
    fresh->bpp = bpp;
    // Zeroed by the allocation: every pixel is 0 without a second pass.
    const size_t size = padded_size(bytes);
    fresh->bits = static_cast<uint8_t *>(xcalloc(1, size));
    poison_spare(fresh, size);
    bitmap_verify(fresh);
    return fresh;
}

bitmap *bitmap_validate(bitmap *bitmap) {
    DEBFUNC_ENTER();
    BITMAP_VERIFY(bitmap, "bitmap");
    if (!bitmap) return nullptr;
    bitmap->xsize = 0;
    bitmap->ysize = 0;
    bitmap->bpp = 0;
    bitmap->stamp = BITMAP_STAMP;
    bitmap->cmap = nullptr;
    bitmap->bits = nullptr;
    bitmap->name = nullptr;
    bitmap->info = nullptr;
    bitmap->loader = nullptr;
    return bitmap;
}

bitmap *bitmap_dup(const bitmap *source) {
    DEBFUNC_ENTER();
    bitmap_verify(source);
    struct bitmap *copy = bitmap_alloc();
    copy->xsize = source->xsize;
    copy->ysize = source->ysize;
    copy->bpp = source->bpp;
    if (source->name) copy->name = xstrdup(source->name);
    if (source->info) copy->info = xstrdup(source->info);
    if (source->cmap) copy->cmap = colormap_dup(source->cmap);
    if (source->bits) {
        size_t bytes = bitmap_bytesize(source);
        copy->bits = static_cast<uint8_t *>(xmalloc(bytes));
        memcpy(copy->bits, source->bits, bytes);
    }
    return copy;
}

// A record like the source at the new size, with the source's name, comment
// and colour map and a padded pixel buffer whose bytes are not set yet.
static bitmap *resized_record(const bitmap *source, int xsize, int ysize, size_t *newsize) {
    int64_t bytes = BITMAP_BYTE_COUNT(xsize, ysize, source->bpp, "newsize > 0");
    struct bitmap *copy = bitmap_alloc();
    copy->xsize = xsize;
    copy->ysize = ysize;
    copy->bpp = source->bpp;
    if (source->name) copy->name = xstrdup(source->name);
    if (source->info) copy->info = xstrdup(source->info);
    if (source->cmap) copy->cmap = colormap_dup(source->cmap);
    *newsize = padded_size(bytes);
    copy->bits = static_cast<uint8_t *>(xmalloc(*newsize));
    return copy;
}

bitmap *bitmap_clone(const bitmap *source, int xsize, int ysize) {
    DEBFUNC_ENTER();
    bitmap_verify(source);
    if (xsize == source->xsize && ysize == source->ysize) return bitmap_dup(source);
    // The source's bytes keep their positions and what the larger buffer
    // adds is cleared, copied once into a buffer of the new size.
    size_t newsize;
    struct bitmap *copy = resized_record(source, xsize, ysize, &newsize);
    size_t kept = source->bits ? pixel_bytes(source) : 0;
    if (kept > newsize) kept = newsize;
    if (kept) memcpy(copy->bits, source->bits, kept);
    memset(copy->bits + kept, 0, newsize - kept);
    poison_spare(copy, newsize);
    return copy;
}

bitmap *bitmap_alloc_like(const bitmap *source, int xsize, int ysize) {
    DEBFUNC_ENTER();
    bitmap_verify(source);
    size_t newsize;
    struct bitmap *copy = resized_record(source, xsize, ysize, &newsize);
    // Only the spare bytes behind the pixels are cleared. The development
    // configuration fills the pixels with BITMAP_UNWRITTEN, so that a pixel
    // the caller leaves unwritten shows in its output, where the zeros of a
    // fresh block would pass for black.
    const size_t bytes = pixel_bytes(copy);
    if (WREN_DEVELOPMENT) memset(copy->bits, BITMAP_UNWRITTEN, bytes);
    memset(copy->bits + bytes, 0, newsize - bytes);
    poison_spare(copy, newsize);
    return copy;
}

void bitmap_kill(bitmap *bitmap) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    if (!bitmap) return;
    if (bitmap->name) xfree(bitmap->name);
    if (bitmap->info) xfree(bitmap->info);
    if (bitmap->cmap) colormap_kill(bitmap->cmap);
    if (bitmap->bits) xfree(bitmap->bits);
    xfree(bitmap);
}

bitmap *bitmap_setbits(bitmap *bitmap, const void *source) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    size_t bytes = bitmap_bytesize(bitmap);
    if (bitmap->bits && source) memcpy(bitmap->bits, source, bytes);
    return bitmap;
}

uint8_t *bitmap_dupbits(const bitmap *bitmap) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    size_t bytes = bitmap_bytesize(bitmap);
    uint8_t *copy = static_cast<uint8_t *>(xmalloc(bytes));
    if (bitmap->bits)
        memcpy(copy, bitmap->bits, bytes);
    else
        memset(copy, 0, bytes);
    return copy;
}

// Stores the value at every pixel the way a single pixel store does: one
// byte, a 16-bit word, the three low bytes low first, or a 32-bit word.
bitmap *bitmap_clear(bitmap *bitmap, int value) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    if (!bitmap->bits || bitmap->xsize <= 0 || bitmap->ysize <= 0) return bitmap;
    size_t count = size_t(int64_t(bitmap->xsize) * bitmap->ysize);
    uint32_t word = uint32_t(value);
    uint8_t *p = bitmap->bits;
    switch (bitmap->bpp) {
    case 8:
        memset(p, int(word & 0xff), count);
        break;
    case 15:
    case 16: {
        uint16_t half = uint16_t(word);
        for (size_t i = 0; i < count; i++, p += 2)
            memcpy(p, &half, 2);
        break;
    }
    case 24:
        for (size_t i = 0; i < count; i++, p += 3) {
            p[0] = uint8_t(word);
            p[1] = uint8_t(word >> 8);
            p[2] = uint8_t(word >> 16);
        }
        break;
    case 32:
        for (size_t i = 0; i < count; i++, p += 4)
            memcpy(p, &word, 4);
        break;
    default:
        xassert(0);
    }
    return bitmap;
}

ptrdiff_t bitmap_poffset(const bitmap *bitmap, int xpos, int ypos) {
    DEBFUNC_ENTER();
    BITMAP_VERIFY(inside(bitmap, xpos, ypos), "bitmap_inbound(bitmap, xpos, ypos)");
    int channels = BITMAP_DEPTH_BYTES(bitmap->bpp);
    return ptrdiff_t(xpos) * channels + ptrdiff_t(ypos) * channels * bitmap->xsize;
}

uint8_t *bitmap_boffset(const bitmap *bitmap, int xpos, int ypos) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    BITMAP_VERIFY(inside(bitmap, xpos, ypos), "true == bitmap_inbound(bitmap, xpos, ypos)");
    BITMAP_VERIFY(bitmap->bits, "bits");
    return bitmap->bits + bitmap_poffset(bitmap, xpos, ypos);
}

int bitmap_compare(const bitmap *a, const bitmap *b, int with_pixels) {
    DEBFUNC_ENTER();
    bitmap_verify(a);
    bitmap_verify(b);
    if (a->xsize != b->xsize || a->ysize != b->ysize || a->bpp != b->bpp) return 0;
    if (!with_pixels) return 1;
    BITMAP_VERIFY(a->bits, "bits1");
    BITMAP_VERIFY(b->bits, "bits2");
    if (!a->bits || !b->bits) return a->bits == b->bits;
    return memcmp(a->bits, b->bits, bitmap_bytesize(a)) == 0;
}

void bitmap_index_rgb(const bitmap *bitmap, int index, int *r, int *g, int *b) {
    const colormap *map = bitmap->cmap;
    int cr = 0, cg = 0, cb = 0;
    if (!map) {
        cr = cg = cb = index & 0xff;
    } else if (index >= 0 && index < map->size && map->bits) {
        cr = map->bits[index].r;
        cg = map->bits[index].g;
        cb = map->bits[index].b;
    }
    *r = cr;
    *g = cg;
    *b = cb;
}

// The r, g, b of the pixel starting at p, read the way a conversion to the
// native 24-bit layout reads it.
static void pixel_rgb(const bitmap *bitmap, const uint8_t *p, int *r, int *g, int *b) {
    switch (bitmap->bpp) {
    case 8:
        bitmap_index_rgb(bitmap, p[0], r, g, b);
        return;
    case 15:
    case 16: {
        uint16_t half;
        memcpy(&half, p, 2);
        color_unpack(nullptr, half, r, g, b, nullptr, bitmap->bpp);
        return;
    }
    case 24:
        *r = p[0];
        *g = p[1];
        *b = p[2];
        return;
    case 32: {
        uint32_t word;
        memcpy(&word, p, 4);
        color_unpack(nullptr, int(word), r, g, b, nullptr, 32);
        return;
    }
    default:
        xassert(0);
    }
}

long double bitmap_diff(const bitmap *a, const bitmap *b) {
    DEBFUNC_ENTER();
    bitmap_verify(a);
    bitmap_verify(b);
    if (a->xsize != b->xsize || a->ysize != b->ysize || a->bpp != b->bpp) return -1;
    if (!a->bits || !b->bits) return 0;
    size_t count = size_t(int64_t(a->xsize) * a->ysize);
    if (count == 0) return 0;
    int channels = BITMAP_DEPTH_BYTES(a->bpp);
    long double sum = 0;
    const uint8_t *pa = a->bits, *pb = b->bits;
    for (size_t i = 0; i < count; i++, pa += channels, pb += channels) {
        int r1, g1, b1, r2, g2, b2;
        pixel_rgb(a, pa, &r1, &g1, &b1);
        pixel_rgb(b, pb, &r2, &g2, &b2);
        long double dr = r1 - r2, dg = g1 - g2, db = b1 - b2;
        sum += dr * dr + dg * dg + db * db;
    }
    return sqrtl(sum / (long double)count);
}

int bitmap_find_color(int r, int g, int b, int a, const bitmap *bitmap, const color_mask_t *mask) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    switch (bitmap->bpp) {
    case 8:
        if (bitmap->cmap) return colormap_find_color(r, g, b, bitmap->cmap, 0);
        {
            // Without a map the index is the grey level itself.
            static rgb_t grey[COLORMAP_MAX];
            static colormap grey_map = {0, grey};
            if (!grey_map.size) {
                for (int i = 0; i < COLORMAP_MAX; i++)
                    grey[i] = {i, i, i};
                grey_map.size = COLORMAP_MAX;
            }
            return colormap_find_color(r, g, b, &grey_map, 0);
        }
    case 15:
    case 16:
    case 24:
    case 32:
        return color_pack(mask, r, g, b, a, bitmap->bpp);
    default:
        xassert(0);
    }
    return 0;
}

void bitmap_dump(const bitmap *bitmap) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    printf("\ndumping bitmap: %s\n", bitmap_get_name(bitmap));
    printf("xsize   = %d\n", bitmap->xsize);
    printf("ysize   = %d\n", bitmap->ysize);
    printf("bpp     = %d\n", bitmap->bpp);
    printf("comment = %s\n", bitmap_get_info(bitmap));
    printf("loader  = %s\n", bitmap->loader && bitmap->loader->name ? bitmap->loader->name : "unknown");
    fflush(stdout);
}

// ---------------------------------------------------------------------------
// Files through the registered drivers

// Why the last load failed, empty when it did not or its driver did not take
// the file; `load_missing` where the name leads to no file.
static char load_refusal[512];
static bool load_missing;

// Why a name is not read at all, before any driver opens it: no file under
// it in a folder that is there (the system's reason), a folder, an empty
// file, or a file the system does not let this process read. Names the walk
// does not reach (another driver's own names, a missing folder), refuses
// (it says why itself), or finds as a FIFO, device or kernel link are left
// to the drivers, as is an entry of the active resource archive. The walk's
// answers stand for the drivers' own looks, within the load's operation.
static bool unreadable(const char *filename) {
    DEBFUNC_ENTER();
    char *opened = streamio_map_name(filename);
    walked_t walked;
    walk_reset();
    const bool found = walk_name(opened, &walked, false);
    const bool refused = walk_refusal() != nullptr;
    walk_reset();
    if (found) close(walked.dir);
    const mode_t type = walked.status.st_mode & S_IFMT;
    const char *why = nullptr;
    if (!found || refused || walked.kernel) {
        why = nullptr;
    } else if (!walked.exists) {
        // An entry of the active resource archive is read by its driver.
        resource_t *archive = resource_get_active();
        if (archive && resource_faccess(archive, resource_string_hash(opened))) {
            xfree(opened);
            return false;
        }
        load_missing = true;
        why = strerror(ENOENT);
    } else if (type == S_IFDIR) {
        why = "is a folder";
    } else if (type != S_IFREG) {
        why = nullptr;
    } else if (walked.status.st_size == 0) {
        // A writer in place may hold it empty for a moment: measured again
        // under the shared lock, as a load reads it.
        errno = 0;
        const int fd = walk_open_file(opened);
        const int error = errno;
        struct stat now {};
        if (fd < 0 && !walk_refusal())
            why = strerror(error ? error : EACCES);
        else if (fd >= 0 && !locks_take_shared(fd, opened))
            why = "locked by another process";
        else if (fd >= 0 && fstat(fd, &now) == 0 && now.st_size == 0)
            why = "empty";
        if (fd >= 0) locks_close(fd);
        walk_reset();
    } else {
        errno = 0;
        const bool readable = walk_can_read(opened);
        const int error = errno;
        if (!readable && !walk_refusal()) why = strerror(error ? error : EACCES);
        walk_reset();
    }
    if (why) snprintf(load_refusal, sizeof load_refusal, "%s", why);
    xfree(opened);
    return why != nullptr;
}

// Whether the file holds a byte, read as the drivers read it (a stream
// driver may serve a name that is no path); a FIFO or device is not opened.
static bool holds_bytes(const char *filename) {
    char *opened = streamio_map_name(filename);
    const bool special = streamio_special(opened) != 0;
    xfree(opened);
    if (special) return false;
    xfile_t *stream = xfopen(filename, "rb");
    if (!stream) return false;
    const bool bytes = xfgetc(stream) != EOF;
    xfclose(stream);
    return bytes;
}

// Keeps why the load of the file failed, within the load's operation of the
// stream switch (which remembers the walk's refusal until the next one): the
// walk's refusal; another process's lock that outlasted the wait (`refused`
// counts such loads before this one); or, where no driver took the file
// (`no_driver`, with its recognised `type` if any), a file with bytes in a
// format that no driver reads. A missing or empty file keeps no reason.
static bitmap *load_failed(const char *filename, unsigned refused, bool no_driver, const char *type) {
    char *opened = streamio_map_name(filename);
    const char *why = walk_refused_reason(opened);
    const bool bytes = !why && no_driver && holds_bytes(filename);
    if (why)
        snprintf(load_refusal, sizeof load_refusal, "%s", why);
    else if (locks_loads_refused() != refused)
        snprintf(load_refusal, sizeof load_refusal, "locked by another process");
    else if (bytes && type)
        snprintf(load_refusal, sizeof load_refusal, "no file driver reads %s files", type);
    else if (bytes)
        snprintf(load_refusal, sizeof load_refusal, "no file driver reads its format");
    xfree(opened);
    return nullptr;
}

bitmap *bitmap_fileload(const char *filename) {
    DEBFUNC_ENTER();
    BITMAP_VERIFY(filename, "filename");
    load_refusal[0] = 0;
    load_missing = false;
    if (!filename) return nullptr;
    // The type recognition, the drivers' access tests and the open look at
    // the name once.
    streamio_operation_scope operation;
    if (unreadable(filename)) return nullptr;
    const unsigned refused = locks_loads_refused();
    const bitmapio_driver_t *loader = bitmapio_find_driver(nullptr, filename);
    if (!loader) return load_failed(filename, refused, true, bitmap_filetype(filename));
    BITMAP_VERIFY(loader->name, "loader -> name");
    if (!loader->load) XERROR("'%s' does not support loading", loader->name);
    struct bitmap *loaded = loader->load(filename);
    if (!loaded) {
        XWARNING("loader '%s' failed to load image(%s)", loader->name, filename);
        return load_failed(filename, refused, false, nullptr);
    }
    // Checked in both configurations: a file may describe a bitmap the rest
    // of the program cannot hold (a picture of 0 x 0 has no pixels), and no
    // writer should be handed one. Sides below BITMAP_SIDE_MIN are refused by
    // the development checks only: a release build reads them, as it makes
    // and writes them.
    verify_sides_from(loaded, WREN_DEVELOPMENT ? BITMAP_SIDE_MIN : 1, __FILE__, __LINE__);
    bitmap_set_name(loaded, filename);
    bitmap_set_loader(loaded, loader);
    return loaded;
}

// The driver a save goes to: the one named, else the one of the file's type
// or extension, else the first that writes the depth; NULL when none. The
// type of a file the save replaces is read from its first bytes alone,
// without its lock and kept nowhere: another process's lock holds up only a
// save in place, at its own open, and another run may be writing the file.
static const bitmapio_driver_t *choose_saver(const char *filename, const char *driver_name, int bpp) {
    DEBFUNC_ENTER();
    if (driver_name) return bitmapio_find_driver(driver_name, nullptr);
    // A refused name is named by the save's own failure.
    const bitmapio_driver_t *saver = nullptr;
    {
        streamio_quiet_scope quiet;
        saver = bitmapio_find_driver(nullptr, filename);
    }
    if (!saver) {
        char rwmode[16];
        snprintf(rwmode, sizeof rwmode, "w%d", bpp);
        saver = bitmapio_find_mode(rwmode);
    }
    return saver;
}

// Why the last save failed, empty after one that succeeded.
static char save_failure[512];

static int save_failed(const char *format, ...) WREN_PRINTF(1, 2);
static int save_failed(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(save_failure, sizeof save_failure, format, args);
    va_end(args);
    return 0;
}

// The name of the file that the last successful save wrote, as the stream
// switch opened it.
static std::string save_written;

// The name a save writes: the file name itself when the name the stream
// switch opens has a suffix, or is a FIFO or device (written as named: a
// device never gets a regular file beside it); otherwise the file name
// followed by the driver's extension.
static std::string save_name(const char *filename, const bitmapio_driver_t *saver) {
    DEBFUNC_ENTER();
    char *opened = streamio_map_name(filename);
    const bool as_named = path_last_suffix(opened) || streamio_special(opened);
    xfree(opened);
    std::string name = filename;
    if (!as_named && saver->extension) name += saver->extension;
    return name;
}

// A name that ends in a slash (or in "." or "..") names a directory: a save
// there would write a file named by the format's extension alone (".pcx"),
// hidden from every listing. Refused, naming the directory; null for a
// file name.
static const char *directory_refusal(const char *filename) {
    DEBFUNC_ENTER();
    static char refusal[STRING_MAX + 64];
    char *opened = streamio_map_name(filename);
    const char *base = path_get_basename(opened);
    const bool directory = !*base || strcmp(base, ".") == 0 || strcmp(base, "..") == 0;
    if (directory) snprintf(refusal, sizeof refusal, "'%s' names a directory, not a file", opened);
    xfree(opened);
    return directory ? refusal : nullptr;
}

// A name whose folder is not there (or is no folder): the save would fail
// only after the picture is made. Refused, naming the folder; null when the
// walk reaches the folder, or fails otherwise (the save then says why).
static const char *folder_refusal(const char *filename) {
    DEBFUNC_ENTER();
    static char refusal[STRING_MAX + 64];
    char *opened = streamio_map_name(filename);
    walked_t walked;
    walk_reset();
    const bool found = walk_name(opened, &walked, false);
    const int error = errno;
    const bool refused = walk_refusal() != nullptr;
    walk_reset();
    if (found) close(walked.dir);
    const bool missing = !found && !refused && (error == ENOENT || error == ENOTDIR);
    if (missing) {
        std::string folder(opened, size_t(path_get_basename(opened) - opened));
        if (folder.size() > 1) folder.pop_back();
        if (folder.empty()) folder = ".";
        snprintf(refusal, sizeof refusal,
                 error == ENOENT ? "the folder '%s' does not exist" : "'%s' is not a folder", folder.c_str());
    }
    xfree(opened);
    return missing ? refusal : nullptr;
}

int bitmap_filesave(bitmap *bitmap, const char *filename, const char *driver_name) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    BITMAP_VERIFY(filename, "filename");
    save_failure[0] = 0;
    save_written.clear();
    if (!bitmap || !filename) return save_failed("no bitmap or no file name");
    // The type recognition, the special-file test and the write look at
    // the name once (until the write puts the new file in place).
    streamio_operation_scope operation;
    if (const char *refusal = directory_refusal(filename)) return save_failed("%s", refusal);
    const bitmapio_driver_t *saver = choose_saver(filename, driver_name, bitmap->bpp);
    if (!saver) saver = bitmap->loader;
    if (!saver) return save_failed("no file driver writes %d bits per pixel", bitmap->bpp);
    BITMAP_VERIFY(saver->extension, "saver -> extension");
    BITMAP_VERIFY(saver->name, "saver -> name");

    const std::string name = save_name(filename, saver);
    if (!saver->save) XERROR("'%s' does not support saving", saver->name);
    if (saver->save(name.c_str(), bitmap)) {
        char *written = streamio_map_name(name.c_str());
        save_written = written;
        xfree(written);
        return 1;
    }
    if (const char *refusal = bitmapio_save_refusal(saver, bitmap->bpp)) return save_failed("%s", refusal);
    // A name the checked walk refused: its reason, never the driver's.
    char *opened = streamio_map_name(name.c_str());
    const char *refused = walk_refused_reason(opened);
    if (refused) save_failed("%s", refused);
    xfree(opened);
    if (refused) return 0;
    return save_failed("the %s driver could not write the file", saver->name);
}

const char *bitmap_fileload_refusal() {
    return load_refusal[0] ? load_refusal : nullptr;
}

bool bitmap_fileload_missing() {
    return load_missing;
}

const char *bitmap_filesave_failure() {
    return save_failure[0] ? save_failure : nullptr;
}

const char *bitmap_filesave_written() {
    return save_written.empty() ? nullptr : save_written.c_str();
}

const char *bitmap_filesave_refusal(const char *filename, int bpp) {
    DEBFUNC_ENTER();
    BITMAP_VERIFY(filename, "filename");
    if (!filename) return nullptr;
    if (const char *refusal = directory_refusal(filename)) return refusal;
    if (const char *refusal = folder_refusal(filename)) return refusal;
    const bitmapio_driver_t *saver = choose_saver(filename, nullptr, bpp);
    if (!saver) {
        static char none[64];
        snprintf(none, sizeof none, "no file driver writes %d bits per pixel", bpp);
        return none;
    }
    return bitmapio_save_refusal(saver, bpp);
}

int bitmap_filedump(const char *filename) {
    DEBFUNC_ENTER();
    BITMAP_VERIFY(filename, "filename");
    const bitmapio_driver_t *dumper = filename ? bitmapio_find_driver(nullptr, filename) : nullptr;
    if (!dumper) XERROR("failed to find dump driver for '%s'", filename ? filename : "(null)");
    BITMAP_VERIFY(dumper->name, "dumper -> name");
    if (!dumper->dump) XERROR("'%s' does not support dumping", dumper->name);
    return dumper->dump(filename);
}
