// Animations: the "SBAN" frame container. The frames, their container file
// and their images come from the implementation the mipmap shares
// (levels_internal.h); this source adds the animation's record, texts and
// printing, and tests every read and write of its files on its own.
#include "gfx/2d/bitmap/bitanim.h"

#include "gfx/2d/bitmap/levels_internal.h"

static const char *source_ident = "bitmap::animation";

static const char magic[] = "SBAN";
static const int32_t version = 210;

static const level_kind_t kind = {
    "bitmap::animation",
    magic,
    version,
    "bitanim",
    "frame index",
    "bsize",
    "frame",
    "index > -1 && index < anim -> frames",
    true,
    true,
};

using levels = level_list<bitanim_frame, &bitanim_frame::bsize>;

static void check_anim(const bitanim *anim) {
    BITMAP_CHECK(anim, "anim");
    BITMAP_CHECK(anim->frame_list, "anim -> frame_list");
}

static bitanim *wrap(bitanim_frame *list, int count) {
    bitanim *fresh = static_cast<bitanim *>(xcalloc(1, sizeof(bitanim)));
    fresh->frames = count;
    fresh->frame_list = list;
    return fresh;
}

bitanim *bitanim_alloc(int count) {
    DEBFUNC_ENTER();
    return wrap(levels::alloc(kind, count), count);
}

void bitanim_kill(bitanim *anim) {
    DEBFUNC_ENTER();
    BITMAP_VERIFY(anim, "anim");
    if (!anim) return;
    levels::free_all(anim->frame_list, anim->frames);
    xfree(anim);
}

bitanim *bitanim_build(int total, const char *const *files) {
    DEBFUNC_ENTER();
    BITMAP_CHECK(files, "files");
    return wrap(levels::build(kind, total, files), total);
}

bitanim *bitanim_build2(int total, bitmap *const *bitmaps) {
    DEBFUNC_ENTER();
    BITMAP_CHECK(bitmaps, "bitmaps");
    return wrap(levels::build2(kind, total, bitmaps), total);
}

void bitanim_set_info(bitanim *anim, int index, const char *info) {
    DEBFUNC_ENTER();
    check_anim(anim);
    levels::set_text(levels::at(kind, anim->frame_list, anim->frames, index).info, info);
}

const char *bitanim_get_info(const bitanim *anim, int index) {
    DEBFUNC_ENTER();
    check_anim(anim);
    const bitanim_frame &level = levels::at(kind, anim->frame_list, anim->frames, index);
    return level.info ? level.info : "<no info>";
}

void bitanim_set_name(bitanim *anim, int index, const char *name) {
    DEBFUNC_ENTER();
    check_anim(anim);
    levels::set_text(levels::at(kind, anim->frame_list, anim->frames, index).name, name);
}

const char *bitanim_get_name(const bitanim *anim, int index) {
    DEBFUNC_ENTER();
    check_anim(anim);
    const bitanim_frame &level = levels::at(kind, anim->frame_list, anim->frames, index);
    return level.name ? level.name : "<no name>";
}

void bitanim_dump(const bitanim *anim, FILE *stream) {
    DEBFUNC_ENTER();
    check_anim(anim);
    BITMAP_CHECK(stream, "stream");
    for (int i = 0; i < anim->frames; i++) {
        const bitanim_frame &level = anim->frame_list[i];
        fprintf(stream, "\ndumping bitanim (frame %d/%d)\n", i, anim->frames);
        fprintf(stream, "xsize = %d\n", level.xsize);
        fprintf(stream, "ysize = %d\n", level.ysize);
        fprintf(stream, "bsize = %d\n", level.bsize);
        fprintf(stream, "bpp   = %d\n", level.bpp);
        fprintf(stream, "name  = %s\n", level.name ? level.name : "<no name>");
        fprintf(stream, "info  = %s\n", level.info ? level.info : "<no info>");
    }
    fflush(stream);
}

int bitanim_save(const bitanim *anim, const char *filename) {
    DEBFUNC_ENTER();
    check_anim(anim);
    BITMAP_CHECK(anim->frames > 0, "anim -> frames > 0");
    for (int i = 0; i < anim->frames; i++)
        BITMAP_CHECK(anim->frame_list[i].bits, "anim -> frame_list[i].bits");
    return levels::save(kind, anim->frame_list, anim->frames, filename);
}

bitanim *bitanim_load(const char *filename) {
    DEBFUNC_ENTER();
    BITMAP_CHECK(filename, "filename");
    int count = 0;
    bitanim_frame *list = levels::load(kind, filename, count);
    return list ? wrap(list, count) : nullptr;
}

bitmap *bitanim_getframe(const bitanim *anim, int index) {
    DEBFUNC_ENTER();
    check_anim(anim);
    return levels::get(levels::at(kind, anim->frame_list, anim->frames, index));
}

void bitanim_hookframe(const bitanim *anim, bitmap *bitmap, int index) {
    DEBFUNC_ENTER();
    check_anim(anim);
    BITMAP_CHECK(bitmap, "bitmap");
    levels::hook(levels::at(kind, anim->frame_list, anim->frames, index), bitmap);
}

void bitanim_dump_bitmaps(const bitanim *anim, const char *directory, const char *driver) {
    DEBFUNC_ENTER();
    check_anim(anim);
    BITMAP_CHECK(directory, "directory");
    levels::dump_bitmaps(kind, anim->frame_list, anim->frames, directory, driver);
}
