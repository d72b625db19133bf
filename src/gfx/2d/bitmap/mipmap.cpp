// Mipmaps: the "MIP " container of the 3D renderer's textures. The levels,
// their container file and their images come from the implementation the
// animation shares (levels_internal.h); this source adds the mipmap's record,
// texts and printing.
#include "gfx/2d/bitmap/mipmap.h"

#include "gfx/2d/bitmap/levels_internal.h"

static const char *source_ident = "bitmap::mipmapping";

static const char magic[] = "MIP ";
static const int32_t version = 200;

static const level_kind_t kind = {
    "bitmap::mipmapping",
    magic,
    version,
    "mipmap",
    "mip-index",
    "tsize",
    "mip",
    "index > -1 && index < mipmap -> mips",
    false,
    false,
};

using levels = level_list<mip, &mip::tsize>;

static void check_mipmap(const mipmap *mipmap) {
    BITMAP_CHECK(mipmap, "mipmap");
    BITMAP_CHECK(mipmap->mip_list, "mipmap -> mip_list");
}

static mipmap *wrap(mip *list, int count) {
    mipmap *fresh = static_cast<mipmap *>(xcalloc(1, sizeof(mipmap)));
    fresh->mips = count;
    fresh->mip_list = list;
    return fresh;
}

mipmap *mipmap_alloc(int count) {
    DEBFUNC_ENTER();
    return wrap(levels::alloc(kind, count), count);
}

void mipmap_kill(mipmap *mipmap) {
    DEBFUNC_ENTER();
    BITMAP_VERIFY(mipmap, "mipmap");
    if (!mipmap) return;
    levels::free_all(mipmap->mip_list, mipmap->mips);
    xfree(mipmap);
}

mipmap *mipmap_build(int total, const char *const *files) {
    DEBFUNC_ENTER();
    BITMAP_CHECK(files, "files");
    return wrap(levels::build(kind, total, files), total);
}

mipmap *mipmap_build2(int total, bitmap *const *bitmaps) {
    DEBFUNC_ENTER();
    BITMAP_CHECK(bitmaps, "bitmaps");
    return wrap(levels::build2(kind, total, bitmaps), total);
}

void mipmap_set_info(mipmap *mipmap, int index, const char *info) {
    DEBFUNC_ENTER();
    check_mipmap(mipmap);
    levels::set_text(levels::at(kind, mipmap->mip_list, mipmap->mips, index).info, info);
}

const char *mipmap_get_info(const mipmap *mipmap, int index) {
    DEBFUNC_ENTER();
    check_mipmap(mipmap);
    const mip &level = levels::at(kind, mipmap->mip_list, mipmap->mips, index);
    return level.info ? level.info : "<no info>";
}

void mipmap_set_name(mipmap *mipmap, int index, const char *name) {
    DEBFUNC_ENTER();
    check_mipmap(mipmap);
    levels::set_text(levels::at(kind, mipmap->mip_list, mipmap->mips, index).name, name);
}

const char *mipmap_get_name(const mipmap *mipmap, int index) {
    DEBFUNC_ENTER();
    check_mipmap(mipmap);
    const mip &level = levels::at(kind, mipmap->mip_list, mipmap->mips, index);
    return level.name ? level.name : "<no name>";
}

void mipmap_dump(const mipmap *mipmap, FILE *stream) {
    DEBFUNC_ENTER();
    check_mipmap(mipmap);
    BITMAP_CHECK(stream, "stream");
    for (int i = 0; i < mipmap->mips; i++) {
        const mip &level = mipmap->mip_list[i];
        fprintf(stream, "\r\ndumping mipmap (mip %d/%d)", i, mipmap->mips);
        fprintf(stream, "\r\nxsize = %lu", (unsigned long)uint32_t(level.xsize));
        fprintf(stream, "\r\nysize = %lu", (unsigned long)uint32_t(level.ysize));
        fprintf(stream, "\r\ntsize = %lu", (unsigned long)uint32_t(level.tsize));
        fprintf(stream, "\r\nbpp   = %lu", (unsigned long)uint32_t(level.bpp));
        fprintf(stream, "\r\nname  = %s", level.name ? level.name : "<no name>");
        fprintf(stream, "\r\ninfo  = %s", level.info ? level.info : "<no info>");
    }
    fflush(stream);
}

int mipmap_save(const mipmap *mipmap, const char *filename) {
    DEBFUNC_ENTER();
    check_mipmap(mipmap);
    BITMAP_CHECK(mipmap->mips > 0, "mipmap -> mips > 0");
    for (int i = 0; i < mipmap->mips; i++)
        BITMAP_CHECK(mipmap->mip_list[i].bits, "mipmap -> mip_list[i].bits");
    return levels::save(kind, mipmap->mip_list, mipmap->mips, filename);
}

mipmap *mipmap_load(const char *filename) {
    DEBFUNC_ENTER();
    BITMAP_CHECK(filename, "filename");
    int count = 0;
    mip *list = levels::load(kind, filename, count);
    return list ? wrap(list, count) : nullptr;
}

bitmap *mipmap_getmip(const mipmap *mipmap, int index) {
    DEBFUNC_ENTER();
    check_mipmap(mipmap);
    return levels::get(levels::at(kind, mipmap->mip_list, mipmap->mips, index));
}

void mipmap_hookmip(const mipmap *mipmap, bitmap *bitmap, int index) {
    DEBFUNC_ENTER();
    check_mipmap(mipmap);
    BITMAP_CHECK(bitmap, "bitmap");
    levels::hook(levels::at(kind, mipmap->mip_list, mipmap->mips, index), bitmap);
}

void mipmap_dump_bitmaps(const mipmap *mipmap, const char *directory, const char *driver) {
    DEBFUNC_ENTER();
    check_mipmap(mipmap);
    BITMAP_CHECK(directory, "directory");
    levels::dump_bitmaps(kind, mipmap->mip_list, mipmap->mips, directory, driver);
}
