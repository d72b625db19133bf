// Fuzzing harness of font files: the input is loaded as the font and every
// glyph is drawn into bitmaps of each depth, partly beyond their edges.
#include "fuzz.h"

#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/draw.h"

namespace {

void run(std::string_view input) {
    fuzz_write_file("in.fnt", input);
    if (!bitfont_load("in.fnt")) return;
    char glyphs[257];
    for (int c = 1; c < 257; c++)
        glyphs[c - 1] = static_cast<char>(c);
    glyphs[256] = '\0';
    for (int bpp : {8, 24, 32}) {
        bitmap *target = bitmap_alloc2(37, 21, bpp);
        bitfont_puts(target, -3, -5, 255, glyphs);
        bitfont_puts(target, 30, 15, 1, glyphs);
        bitmap_kill(target);
    }
    bitfont_unload();
}

} // namespace

const fuzz_target_t fuzz_target = {"font", 1, 1, run};
