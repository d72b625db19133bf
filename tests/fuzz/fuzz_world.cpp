// Fuzzing harness of the renderer's world files: load the input as the world,
// which reads its chunks and checks every count, index and tree link, with
// one 16 x 16 texture for the world's texture projections to name.
#include "fuzz.h"

#include "core/memio/memio.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/mipmap.h"
#include "ombra/ombra.h"

namespace {

void make_texture() {
    using namespace ombra;
    bitmap *level = bitmap_alloc2(16, 16, 32);
    mipmap_list = static_cast<::mipmap **>(xcalloc(MAX_MIPS, sizeof(::mipmap *)));
    mipmap_list[0] = mipmap_build2(1, &level);
    mipmap_set_name(mipmap_list[0], 0, "textures/wall");
    mipmaps = 1;
    bitmap_kill(level);
}

void run(std::string_view input) {
    static const bool textured = (make_texture(), true);
    (void)textured;
    fuzz_write_file("in.world", input);
    ombra::load_world("in.world");
}

} // namespace

const fuzz_target_t fuzz_target = {"world", 1, 1, run};
