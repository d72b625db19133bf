// Fuzzing harness of animation container files: load the input, take every
// frame out as a bitmap, and write the container back.
#include "fuzz.h"

#include "gfx/2d/bitmap/bitanim.h"
#include "gfx/2d/bitmap/bitmap.h"

namespace {

void run(std::string_view input) {
    fuzz_write_file("in.anim", input);
    bitanim *anim = bitanim_load("in.anim");
    if (!anim) return;
    for (int i = 0; i < anim->frames; i++)
        if (bitmap *frame = bitanim_getframe(anim, i)) bitmap_kill(frame);
    bitanim_save(anim, "out.anim");
    bitanim_kill(anim);
}

} // namespace

const fuzz_target_t fuzz_target = {"bitanim", 1, 1, run};
