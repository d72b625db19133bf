// Accessors of the bitmap record: sizes, depth, pixels, colour map, name,
// comment and loader. Release builds read the fields directly; development
// builds validate the bitmap first (except for the two setters). The byte
// size is computed in 64 bits and refused when a size is not positive or the
// count would not fit the record's int arithmetic.
#include "gfx/2d/bitmap/bitmap.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"

#include <climits>

static const char *source_ident = "bitmap::info";

static const char anonymous_name[] = "<annonymous>";
static const char no_info[] = "<no info>";

static int depth_channels(int bpp) {
    switch (bpp) {
    case 8:
        return 1;
    case 15:
    case 16:
        return 2;
    case 24:
        return 3;
    case 32:
        return 4;
    default:
        xassert(0);
    }
    return 0;
}

int bitmap_xsize(const bitmap *bitmap) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    return bitmap->xsize;
}

int bitmap_ysize(const bitmap *bitmap) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    return bitmap->ysize;
}

int bitmap_bpp(const bitmap *bitmap) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    return bitmap->bpp;
}

uint8_t *bitmap_bits(const bitmap *bitmap) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    return bitmap->bits;
}

colormap *bitmap_cmap(const bitmap *bitmap) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    return bitmap->cmap;
}

int bitmap_channels(const bitmap *bitmap) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    return depth_channels(bitmap->bpp);
}

int bitmap_rowstride(const bitmap *bitmap) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    return depth_channels(bitmap->bpp) * bitmap->xsize;
}

size_t bitmap_bytesize(const bitmap *bitmap) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    int channels = depth_channels(bitmap->bpp);
    if (bitmap->xsize <= 0)
        XERROR("xsize boundary error in %s(%d) (xsize = %d)", __FILE__, __LINE__, bitmap->xsize);
    if (bitmap->ysize <= 0)
        XERROR("ysize boundary error in %s(%d) (ysize = %d)", __FILE__, __LINE__, bitmap->ysize);
    int64_t bytes = int64_t(bitmap->xsize) * bitmap->ysize * channels;
    BITMAP_CHECK(bytes <= INT_MAX - 64, "xsize * ysize * num_channels(bpp) > 0");
    return size_t(bytes);
}

const bitmapio_driver_t *bitmap_get_loader(const bitmap *bitmap) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    return bitmap->loader;
}

void bitmap_set_loader(bitmap *bitmap, const bitmapio_driver_t *driver) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    bitmap->loader = driver;
}

const char *bitmap_get_name(const bitmap *bitmap) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    return bitmap->name ? bitmap->name : anonymous_name;
}

const char *bitmap_get_info(const bitmap *bitmap) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    return bitmap->info ? bitmap->info : no_info;
}

// Replaces an owned string of the record by a copy of text (NULL clears it).
static void replace_string(char **field, const char *text) {
    if (*field) xfree(*field);
    *field = text ? xstrdup(text) : nullptr;
}

const char *bitmap_set_name(bitmap *bitmap, const char *name) {
    DEBFUNC_ENTER();
    BITMAP_VERIFY(bitmap, "bitmap");
    if (!bitmap) return name;
    replace_string(&bitmap->name, name);
    return name;
}

const char *bitmap_set_info(bitmap *bitmap, const char *info) {
    DEBFUNC_ENTER();
    BITMAP_VERIFY(bitmap, "bitmap");
    if (!bitmap) return info;
    replace_string(&bitmap->info, info);
    return info;
}
