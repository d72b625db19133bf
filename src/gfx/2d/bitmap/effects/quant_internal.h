// What the two quantizers ("quant.fast" and "quant.slow") share: the palette
// they build, the search for a colour's nearest palette entry, the mapping of
// a 24- or 32-bit source through a cache of 15-bit cells with an optional
// error carried along each row, and the hand-over of the palette as the
// target's colour map in HSL order.
#pragma once

#include "core/memio/memio.h"
#include "core/progress.h"
#include "core/wren.h"
#include "gfx/2d/bitmap/bitmap.h"

#include <algorithm>
#include <array>
#include <cstdint>

// 15-bit cells (the top five bits of each component) and palette entries.
constexpr int QUANT_CELLS = 32768;
constexpr int QUANT_PALETTE_MAX = 256;

// quant_squares[255 + d] = d * d for every difference of two bytes.
inline constexpr std::array<uint32_t, 511> quant_squares = [] {
    std::array<uint32_t, 511> squares{};
    for (int d = -255; d <= 255; d++)
        squares[size_t(d + 255)] = uint32_t(d * d);
    return squares;
}();

struct quant_palette_t {
    uint8_t rgb[3][QUANT_PALETTE_MAX]; // all r, then all g, then all b
    int colors;                        // entries made
};

// The rounded mean of count values that add up to sum.
inline int quant_mean(uint64_t sum, uint32_t count) {
    return int((sum + count / 2) / count);
}

// The index of the 15-bit cell of a colour.
inline int quant_cell(int r, int g, int b) {
    return (r >> 3) * 1024 + (g >> 3) * 32 + (b >> 3);
}

inline uint32_t quant_distance(const quant_palette_t &palette, int entry, int r, int g, int b) {
    return quant_squares[size_t(palette.rgb[0][entry] - r + 255)] +
           quant_squares[size_t(palette.rgb[1][entry] - g + 255)] +
           quant_squares[size_t(palette.rgb[2][entry] - b + 255)];
}

// The nearest palette entry to the centre of a colour's 15-bit cell; the
// first of equally near entries.
inline int quant_nearest_entry(const quant_palette_t &palette, int r, int g, int b) {
    int cr = ((r >> 3) << 3) + 4, cg = ((g >> 3) << 3) + 4, cb = ((b >> 3) << 3) + 4;
    uint32_t best = 200000;
    int choice = 0;
    for (int i = 0; i < palette.colors; i++) {
        uint32_t d = quant_distance(palette, i, cr, cg, cb);
        if (d < best) best = d, choice = i;
    }
    return choice;
}

// Writes to the 8-bit target the nearest palette entry of every source
// pixel, searched once per 15-bit cell met. Each pixel of a row first takes
// half of its left neighbour's error, every component's error cut to
// -error_limit..error_limit (0: no error is carried). The progress indicator
// may be NULL.
inline void quant_map_cells(const quant_palette_t &palette, const bitmap *source, bitmap *target,
                            int error_limit, progress_t *progress) {
    DEBFUNC_ENTER();
    constexpr int16_t EMPTY = -1;
    int16_t *cache = static_cast<int16_t *>(xmalloc(QUANT_CELLS * sizeof(int16_t)));
    std::fill(cache, cache + QUANT_CELLS, EMPTY);
    int channels = bitmap_channels(source);
    int xsize = bitmap_xsize(source), ysize = bitmap_ysize(source);
    const uint8_t *p = bitmap_bits(source);
    uint8_t *out = bitmap_bits(target);
    auto diffuse = [error_limit](int value, int error) {
        return std::clamp(value + (std::clamp(error, -error_limit, error_limit) >> 1), 0, 255);
    };
    progress_reset(progress);
    for (int y = 0; y < ysize; y++) {
        progress_add(progress, y, ysize);
        int er = 0, eg = 0, eb = 0;
        for (int x = 0; x < xsize; x++, p += channels) {
            int r = diffuse(p[0], er), g = diffuse(p[1], eg), b = diffuse(p[2], eb);
            int cell = quant_cell(r, g, b);
            if (cache[cell] == EMPTY) cache[cell] = int16_t(quant_nearest_entry(palette, r, g, b));
            int entry = cache[cell];
            *out++ = uint8_t(entry);
            er = r - palette.rgb[0][entry], eg = g - palette.rgb[1][entry], eb = b - palette.rgb[2][entry];
        }
    }
    xfree(cache);
}

// Gives the target a colour map of max_colors entries from the palette
// (entries beyond the colours found are black, whatever ran before), then
// hands the map over in HSL order.
inline void quant_attach_palette(quant_palette_t &palette, bitmap *target, int max_colors) {
    DEBFUNC_ENTER();
    for (int i = palette.colors; i < QUANT_PALETTE_MAX; i++)
        palette.rgb[0][i] = palette.rgb[1][i] = palette.rgb[2][i] = 0;
    colormap *map = colormap_alloc(max_colors);
    for (int i = 0; i < max_colors; i++)
        map->bits[i] = {palette.rgb[0][i], palette.rgb[1][i], palette.rgb[2][i]};
    target->cmap = map;
    colormap *sorted = colormap_sort(target->cmap);
    colormap_remap_fast(target, sorted, 0);
    colormap_kill(sorted);
}
