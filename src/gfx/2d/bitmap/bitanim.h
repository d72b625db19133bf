// Animations: a counted list of frames kept outside any bitmap record, the
// twin of the mipmap container with its own "SBAN" container files.
#pragma once

#include "gfx/2d/bitmap/bitmap.h"

#include <cstdio>

// One frame; the texts and pixels are owned.
struct bitanim_frame {
    int xsize;
    int ysize;
    int bsize; // pixel bytes
    int bpp;
    char *name;
    char *info;
    uint8_t *bits;
};

struct bitanim {
    int frames;
    bitanim_frame *frame_list;
};

bitanim *bitanim_alloc(int count);
void bitanim_kill(bitanim *anim);
bitanim *bitanim_build(int total, const char *const *files);
bitanim *bitanim_build2(int total, bitmap *const *bitmaps);
void bitanim_set_info(bitanim *anim, int index, const char *info);
const char *bitanim_get_info(const bitanim *anim, int index);
void bitanim_set_name(bitanim *anim, int index, const char *name);
const char *bitanim_get_name(const bitanim *anim, int index);
void bitanim_dump(const bitanim *anim, FILE *stream);
int bitanim_save(const bitanim *anim, const char *filename);
bitanim *bitanim_load(const char *filename);
bitmap *bitanim_getframe(const bitanim *anim, int index);
void bitanim_hookframe(const bitanim *anim, bitmap *bitmap, int index);
void bitanim_dump_bitmaps(const bitanim *anim, const char *directory, const char *driver);
