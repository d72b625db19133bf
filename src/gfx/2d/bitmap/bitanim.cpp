// Animations: the "SBAN" frame container. The frames, their container file
// and their images come from the implementation the mipmap shares
// (levels_internal.h); this source adds the animation's texts and printing,
// and its files have every read and write tested on its own.
#include "gfx/2d/bitmap/bitanim.h"

#include "gfx/2d/bitmap/levels_internal.h"

// Gives the "SBAN" frame container its identity and hands every operation to the level container
// it shares with the mipmap, instantiated over the animation's frame count, its frame list and
// each frame's pixel byte count. The public functions are wrappers that pass the kind record with
// each call; only the dump walks the frames itself. The text getters answer a placeholder for a
// frame without that text, and the frame index is checked by the shared container on every indexed
// call.
static const char magic[] = "SBAN";
static const int32_t version = 210;

// Passed with every container call: the magic and version of the files, and texts naming the
// animation, its index, its size field, its frames and the conditions on them.
static const level_kind_t kind = {
    "bitmap::animation",
    magic,
    version,
    "bitanim",
    "frame index",
    "bsize",
    "frame",
    "index > -1 && index < anim -> frames",
    "anim",
    "anim -> frame_list",
    "anim -> frames > 0",
    true,
    true,
};

using ops =
    level_container<bitanim, bitanim_frame, &bitanim::frames, &bitanim::frame_list, &bitanim_frame::bsize>;

bitanim *bitanim_alloc(int count) {
    DEBFUNC_ENTER();
    return ops::alloc(kind, count);
}

void bitanim_kill(bitanim *anim) {
    DEBFUNC_ENTER();
    ops::kill(anim);
}

bitanim *bitanim_build(int total, const char *const *files) {
    DEBFUNC_ENTER();
    return ops::build(kind, total, files);
}

bitanim *bitanim_build2(int total, bitmap *const *bitmaps) {
    DEBFUNC_ENTER();
    return ops::build2(kind, total, bitmaps);
}

void bitanim_set_info(bitanim *anim, int index, const char *info) {
    DEBFUNC_ENTER();
    // The frame is reached through the shared container's indexed access, so an index outside the
    // frames is refused there and never written.
    ops::levels::set_text(ops::at(kind, anim, index).info, info);
}

const char *bitanim_get_info(const bitanim *anim, int index) {
    DEBFUNC_ENTER();
    // A frame whose info was never set reads as "<no info>" instead of a null text.
    return ops::text_or(ops::at(kind, anim, index).info, "<no info>");
}

void bitanim_set_name(bitanim *anim, int index, const char *name) {
    DEBFUNC_ENTER();
    ops::levels::set_text(ops::at(kind, anim, index).name, name);
}

const char *bitanim_get_name(const bitanim *anim, int index) {
    DEBFUNC_ENTER();
    return ops::text_or(ops::at(kind, anim, index).name, "<no name>");
}

void bitanim_dump(const bitanim *anim, FILE *stream) {
    DEBFUNC_ENTER();
    // Checked before the loop, which reads the frame count and list directly.
    ops::check(kind, anim);
    for (int i = 0; i < anim->frames; i++) {
        const bitanim_frame &frame = anim->frame_list[i];
        // The index shown is zero-based, so the last frame of four prints as "3/4".
        fprintf(stream, "\ndumping bitanim (frame %d/%d)\n", i, anim->frames);
        fprintf(stream, "xsize = %d\nysize = %d\nbsize = %d\nbpp   = %d\n", frame.xsize, frame.ysize,
                frame.bsize, frame.bpp);
        fprintf(stream, "name  = %s\n", ops::text_or(frame.name, "<no name>"));
        fprintf(stream, "info  = %s\n", ops::text_or(frame.info, "<no info>"));
    }
    // Flushed so the whole dump is out even when the stream is buffered.
    fflush(stream);
}

int bitanim_save(const bitanim *anim, const char *filename) {
    DEBFUNC_ENTER();
    return ops::save(kind, anim, filename);
}

bitanim *bitanim_load(const char *filename) {
    DEBFUNC_ENTER();
    return ops::load(kind, filename);
}

bitmap *bitanim_getframe(const bitanim *anim, int index) {
    DEBFUNC_ENTER();
    return ops::levels::get(ops::at(kind, anim, index));
}

void bitanim_hookframe(const bitanim *anim, bitmap *bitmap, int index) {
    DEBFUNC_ENTER();
    ops::hook(kind, anim, bitmap, index);
}

void bitanim_dump_bitmaps(const bitanim *anim, const char *directory, const char *driver) {
    DEBFUNC_ENTER();
    ops::dump_bitmaps(kind, anim, directory, driver);
}
