// Mipmaps: the "MIP " container of the 3D renderer's textures. The levels,
// their container file and their images come from the implementation the
// animation shares (levels_internal.h); this source adds the mipmap's texts
// and printing.
#include "gfx/2d/bitmap/mipmap.h"

#include "gfx/2d/bitmap/levels_internal.h"

// The four-character file tag and format number placed in kind below; every call that goes through
// ops receives them, including the save and load of the container file.
static const char magic[] = "MIP ";
static const int32_t version = 200;

// The container's description for the shared level code: its strings name the record, the index,
// the size field and the checked conditions in the forms the ops calls receive, and the two
// trailing flags are both false for mipmaps.
static const level_kind_t kind = {
    "bitmap::mipmapping",
    magic,
    version,
    "mipmap",
    "mip-index",
    "tsize",
    "mip",
    "index > -1 && index < mipmap -> mips",
    "mipmap",
    "mipmap -> mip_list",
    "mipmap -> mips > 0",
    false,
    false,
};

using ops = level_container<mipmap, mip, &mipmap::mips, &mipmap::mip_list, &mip::tsize>;

mipmap *mipmap_alloc(int count) {
    DEBFUNC_ENTER();
    return ops::alloc(kind, count);
}

void mipmap_kill(mipmap *mipmap) {
    DEBFUNC_ENTER();
    ops::kill(mipmap);
}

mipmap *mipmap_build(int total, const char *const *files) {
    DEBFUNC_ENTER();
    return ops::build(kind, total, files);
}

mipmap *mipmap_build2(int total, bitmap *const *bitmaps) {
    DEBFUNC_ENTER();
    return ops::build2(kind, total, bitmaps);
}

void mipmap_set_info(mipmap *mipmap, int index, const char *info) {
    DEBFUNC_ENTER();
    // ops::at picks the level at index using kind; the text is stored into that level's own info
    // field, so each level keeps separate texts.
    ops::levels::set_text(ops::at(kind, mipmap, index).info, info);
}

const char *mipmap_get_info(const mipmap *mipmap, int index) {
    DEBFUNC_ENTER();
    // A level without an info text reads back as the placeholder, never as null, so the result can
    // go straight to printf.
    return ops::text_or(ops::at(kind, mipmap, index).info, "<no info>");
}

void mipmap_set_name(mipmap *mipmap, int index, const char *name) {
    DEBFUNC_ENTER();
    ops::levels::set_text(ops::at(kind, mipmap, index).name, name);
}

const char *mipmap_get_name(const mipmap *mipmap, int index) {
    DEBFUNC_ENTER();
    return ops::text_or(ops::at(kind, mipmap, index).name, "<no name>");
}

void mipmap_dump(const mipmap *mipmap, FILE *stream) {
    DEBFUNC_ENTER();
    // The record is checked against kind before mips and mip_list are read directly in the loop.
    ops::check(kind, mipmap);
    for (int i = 0; i < mipmap->mips; i++) {
        const mip &level = mipmap->mip_list[i];
        // Levels count from 0, so the last block of a three-level mipmap reads "mip 2/3".
        fprintf(stream, "\r\ndumping mipmap (mip %d/%d)", i, mipmap->mips);
        // Each int goes through uint32_t before widening to match %lu, so a negative size prints
        // as its 32-bit wraparound, for example -1 as 4294967295.
        fprintf(stream, "\r\nxsize = %lu", (unsigned long)uint32_t(level.xsize));
        fprintf(stream, "\r\nysize = %lu", (unsigned long)uint32_t(level.ysize));
        fprintf(stream, "\r\ntsize = %lu", (unsigned long)uint32_t(level.tsize));
        fprintf(stream, "\r\nbpp   = %lu", (unsigned long)uint32_t(level.bpp));
        fprintf(stream, "\r\nname  = %s", ops::text_or(level.name, "<no name>"));
        fprintf(stream, "\r\ninfo  = %s", ops::text_or(level.info, "<no info>"));
    }
    // One flush after all levels so the whole dump reaches the stream together.
    fflush(stream);
}

int mipmap_save(const mipmap *mipmap, const char *filename) {
    DEBFUNC_ENTER();
    return ops::save(kind, mipmap, filename);
}

mipmap *mipmap_load(const char *filename) {
    DEBFUNC_ENTER();
    return ops::load(kind, filename);
}

bitmap *mipmap_getmip(const mipmap *mipmap, int index) {
    DEBFUNC_ENTER();
    return ops::levels::get(ops::at(kind, mipmap, index));
}

void mipmap_hookmip(const mipmap *mipmap, bitmap *bitmap, int index) {
    DEBFUNC_ENTER();
    ops::hook(kind, mipmap, bitmap, index);
}

void mipmap_dump_bitmaps(const mipmap *mipmap, const char *directory, const char *driver) {
    DEBFUNC_ENTER();
    ops::dump_bitmaps(kind, mipmap, directory, driver);
}
