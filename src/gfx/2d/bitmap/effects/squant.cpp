// The effect "quant.slow": quantization by pairwise merging of 15-bit colour
// cells. The occupied cells are packed to the front of a table; each keeps the
// later cell whose merge would cost it least; the cheapest merge is carried
// out until max_colors cells remain, whose mean colours form the palette.
// Quadratic in the number of distinct cells: meant for quality, not speed.
#include "gfx/2d/bitmap/effects/quant_internal.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitconv.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"

#include <cmath>
#include <cstdint>

static const char *source_ident = "bitmapfx::quant.slow";

static const char *const effect_name = "quant.slow";
static const char *const effect_file = "./src/gfx/2d/bitmap/effects/squant";
static const char *const effect_preset = "$path.presets$/slow-quant.preset";
static const char *const effect_comment = "slow (good quality) quantization";
static const char *const supported[] = {"in24", "in32", "out8", nullptr};

static struct {
    int32_t max_colors;
    int32_t dither;
} data = {256, 0};

static bitmapfx_param_t param_list[] = {
    bitmapfx_source_param,
    bitmapfx_target_param,
    {"max_colors", "number of colors to quantize to", nullptr, 0, DTYPE_INT, sizeof data.max_colors,
     &data.max_colors, 0},
    {"dither", "dither image while quantizing", nullptr, 0, DTYPE_BOOL, sizeof data.dither, &data.dither, 0},
    bitmapfx_param_end,
};

static int fx(bitmapfx_driver_t *self);

static const bitmapfx_proc_t proc_list[] = {
    {"fx", "run the effect", fx},
    {nullptr, nullptr, nullptr},
};

static bitmapfx_driver_t driver = {
    nullptr, 0, effect_name, effect_file, effect_preset, effect_comment, supported, param_list, proc_list,
};

bitmapfx_driver_t *bitmapfx_drv_squant = &driver;

// ---- Working state ----------------------------------------------------------------

// One colour cell. Sums and costs are 64 bits wide so that large images
// cannot overflow them.
struct cell_t {
    uint64_t r, g, b;
    uint32_t count;
    uint64_t error;   // cost of merging into partner
    uint32_t partner; // a later cell, or the cell count for none
};

constexpr uint64_t NO_MERGE = UINT64_MAX;

static cell_t *cells;
static uint32_t cell_count;
static quant_palette_t palette;

static inline double length(int dr, int dg, int db) {
    return std::sqrt(double(quant_squares[size_t(dr + 255)] + quant_squares[size_t(dg + 255)] +
                            quant_squares[size_t(db + 255)]));
}

static uint64_t merge_cost(const cell_t &a, const cell_t &b) {
    uint32_t n = a.count + b.count;
    int ar = quant_mean(a.r, a.count), ag = quant_mean(a.g, a.count), ab = quant_mean(a.b, a.count);
    int br = quant_mean(b.r, b.count), bg = quant_mean(b.g, b.count), bb = quant_mean(b.b, b.count);
    int mr = quant_mean(a.r + b.r, n), mg = quant_mean(a.g + b.g, n), mb = quant_mean(a.b + b.b, n);
    return uint64_t(length(mr - ar, mg - ag, mb - ab) * a.count) +
           uint64_t(length(br - mr, bg - mg, bb - mb) * b.count);
}

// The cheapest partner among the cells after i.
static void find_partner(uint32_t i) {
    cell_t &cell = cells[i];
    cell.error = NO_MERGE;
    cell.partner = cell_count;
    for (uint32_t j = i + 1; j < cell_count; j++) {
        uint64_t cost = merge_cost(cell, cells[j]);
        if (cost < cell.error) cell.error = cost, cell.partner = j;
    }
}

static void count_cells(const bitmap *source, progress_t *progress) {
    DEBFUNC_ENTER();
    int channels = bitmap_channels(source);
    int xsize = bitmap_xsize(source), ysize = bitmap_ysize(source);
    const uint8_t *p = bitmap_bits(source);
    for (int y = 0; y < ysize; y++) {
        progress_add(progress, y, ysize);
        for (int x = 0; x < xsize; x++, p += channels) {
            cell_t &cell = cells[quant_cell(p[0], p[1], p[2])];
            cell.r += p[0], cell.g += p[1], cell.b += p[2];
            cell.count++;
        }
    }
    cell_count = 0;
    for (int i = 0; i < QUANT_CELLS; i++)
        if (cells[i].count) cells[cell_count++] = cells[i];
}

static void merge_cells(uint32_t max_colors, progress_t *progress) {
    DEBFUNC_ENTER();
    if (cell_count == 0) return;
    for (uint32_t i = 0; i + 1 < cell_count; i++)
        find_partner(i);
    cells[cell_count - 1].error = NO_MERGE;
    cells[cell_count - 1].partner = cell_count;

    uint32_t start = cell_count;
    while (cell_count > max_colors) {
        progress_add(progress, start - cell_count, start - max_colors);
        uint32_t k = 0;
        for (uint32_t i = 1; i < cell_count; i++)
            if (cells[i].error < cells[k].error) k = i;
        uint32_t n = cells[k].partner;
        if (n >= cell_count) break; // no merge left: cannot happen with two cells or more
        cells[n].r += cells[k].r, cells[n].g += cells[k].g, cells[n].b += cells[k].b;
        cells[n].count += cells[k].count;

        cell_count--;
        cells[k] = cells[cell_count];
        cells[cell_count - 1].error = NO_MERGE;
        cells[cell_count - 1].partner = cell_count;
        for (uint32_t i = 0; i < k; i++)
            if (cells[i].partner == cell_count) cells[i].partner = k;
        for (uint32_t i = k + 1; i < cell_count; i++)
            if (cells[i].partner == cell_count) find_partner(i);
        find_partner(k);
        if (n != cell_count) find_partner(n);
    }
}

static int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    bitmap *source = static_cast<bitmap *>(bitmapfx_talk(self, "source_bitmap", nullptr));
    bitmap_verify(source);
    // The palette table holds 256 colours: a count outside 1..256 is refused
    // in both configurations.
    BITMAP_CHECK(data.max_colors > 0, "data.max_colors > 0");
    BITMAP_CHECK(data.max_colors < 256 + 1, "data.max_colors < 256+1");
    xassert(bitmap_bpp(source) == 24 || bitmap_bpp(source) == 32);
    progress_t *progress = progress_init(effect_name, effect_comment);

    cells = static_cast<cell_t *>(xcalloc(QUANT_CELLS, sizeof(cell_t)));

    count_cells(source, progress);
    progress_reset(progress);
    merge_cells(uint32_t(data.max_colors), progress);

    palette.colors = int(cell_count);
    for (int i = 0; i < palette.colors; i++) {
        palette.rgb[0][i] = uint8_t(quant_mean(cells[i].r, cells[i].count));
        palette.rgb[1][i] = uint8_t(quant_mean(cells[i].g, cells[i].count));
        palette.rgb[2][i] = uint8_t(quant_mean(cells[i].b, cells[i].count));
    }
    xfree(cells);
    cells = nullptr;

    // A dithered mapping reports one step per row and cuts each error to 20;
    // the plain one reports no progress.
    bitmap *target = bitmap_alloc2(bitmap_xsize(source), bitmap_ysize(source), 8);
    quant_map_cells(palette, source, target, data.dither ? 20 : 0, data.dither ? progress : nullptr);
    quant_attach_palette(palette, target, data.max_colors);
    progress_deinit(progress);

    bitmapfx_talk(self, "target_bitmap", target);
    return 1;
}
