// Fuzzing harness of the FLI/FLC player: the input is played twice, from
// memory and from its stream, one cycle and a frame more each (at most 64
// frames), without the animation's frame delay.
#include "fuzz.h"

#include "core/memio/memio.h"
#include "gfx/2d/anim/flic/flic.h"

namespace {

void play(int mode) {
    flic *player = flic_load("in.flc", mode);
    if (!player) return;
    player->speed = 0;
    // The caller owns the frame buffer; the harness keeps it to 16 MB.
    const size_t size = size_t(player->width) * size_t(player->height);
    if (size > (size_t(16) << 20)) {
        flic_unload(player);
        return;
    }
    uint8_t *target = static_cast<uint8_t *>(xcalloc(size, 1));
    for (int i = 0; i < 64; i++)
        if (flic_play(player, target) && i > 0) break;
    xfree(target);
    flic_unload(player);
}

void run(std::string_view input) {
    fuzz_write_file("in.flc", input);
    play(FLIC_MEMORY);
    play(FLIC_STREAM);
}

} // namespace

const fuzz_target_t fuzz_target = {"flic", 1, 1, run};
