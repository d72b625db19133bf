// Accessors of the bitmap record: sizes, depth, pixels, colour map, name,
// comment and loader. Release builds read the fields directly; development
// builds validate the bitmap first (except for the two setters). The byte
// size is computed in 64 bits and refused when a size is not positive or the
// count would not fit the record's int arithmetic.
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmap_internal.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"

#include <cstring>
#include <functional>

static const char *source_ident = "bitmap::info";

static const char anonymous_name[] = "<annonymous>";
static const char no_info[] = "<no info>";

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
    return BITMAP_DEPTH_BYTES(bitmap->bpp);
}

int bitmap_rowstride(const bitmap *bitmap) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    return BITMAP_DEPTH_BYTES(bitmap->bpp) * bitmap->xsize;
}

size_t bitmap_bytesize(const bitmap *bitmap) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    return size_t(BITMAP_BYTE_COUNT(bitmap->xsize, bitmap->ysize, bitmap->bpp,
                                    "xsize * ysize * num_channels(bpp) > 0"));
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
// The copy is made before the old string is freed, so text may be the old
// string itself or a tail of it. Returns text, or the new copy when text lay
// inside the old string (that memory is gone).
static const char *replace_string(char **field, const char *text) {
    char *old = *field;
    char *copy = text ? xstrdup(text) : nullptr;
    const char *result = text;
    if (old && text && std::less_equal<const char *>()(old, text) &&
        std::less_equal<const char *>()(text, old + strlen(old)))
        result = copy;
    *field = copy;
    if (old) xfree(old);
    return result;
}

const char *bitmap_set_name(bitmap *bitmap, const char *name) {
    DEBFUNC_ENTER();
    BITMAP_VERIFY(bitmap, "bitmap");
    if (!bitmap) return name;
    return replace_string(&bitmap->name, name);
}

const char *bitmap_set_info(bitmap *bitmap, const char *info) {
    DEBFUNC_ENTER();
    BITMAP_VERIFY(bitmap, "bitmap");
    if (!bitmap) return info;
    return replace_string(&bitmap->info, info);
}
