// The effect "quant.slow": quantization by pairwise merging of 15-bit colour
// cells. The occupied cells are packed to the front of a table; each keeps the
// later cell whose merge would cost it least; the cheapest merge is carried
// out until max_colors cells remain, whose mean colours form the palette.
// Quadratic in the number of distinct cells: meant for quality, not speed.
#include "core/memio/memio.h"
#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitconv.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"

#include <algorithm>
#include <array>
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

constexpr uint32_t BITMAP_PARAM_SIZE = 36;

static bitmapfx_param_t param_list[] = {
    {"source_bitmap", nullptr, nullptr, BITMAPFX_REQUIRED | BITMAPFX_SOURCE, DTYPE_BITMAP, BITMAP_PARAM_SIZE,
     nullptr, 0},
    {"target_bitmap", nullptr, nullptr, BITMAPFX_CLEANUP | BITMAPFX_TARGET, DTYPE_BITMAP, BITMAP_PARAM_SIZE,
     nullptr, 0},
    {"max_colors", "number of colors to quantize to", nullptr, 0, DTYPE_INT, sizeof data.max_colors,
     &data.max_colors, 0},
    {"dither", "dither image while quantizing", nullptr, 0, DTYPE_BOOL, sizeof data.dither, &data.dither, 0},
    {nullptr, nullptr, nullptr, 0, 0, 0, nullptr, 0},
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

constexpr int CELLS = 32768;
constexpr int PALETTE_MAX = 256;
constexpr uint64_t NO_MERGE = UINT64_MAX;

static cell_t *cells;
static uint32_t cell_count;
static std::array<uint32_t, 511> squares; // squares[255 + d] = d * d
static uint8_t palette[3][PALETTE_MAX];   // all r, then all g, then all b
static int colors;

static inline int mean(uint64_t sum, uint32_t count) {
    return int((sum + count / 2) / count);
}

static inline double length(int dr, int dg, int db) {
    return std::sqrt(
        double(squares[size_t(dr + 255)] + squares[size_t(dg + 255)] + squares[size_t(db + 255)]));
}

static uint64_t merge_cost(const cell_t &a, const cell_t &b) {
    uint32_t n = a.count + b.count;
    int ar = mean(a.r, a.count), ag = mean(a.g, a.count), ab = mean(a.b, a.count);
    int br = mean(b.r, b.count), bg = mean(b.g, b.count), bb = mean(b.b, b.count);
    int mr = mean(a.r + b.r, n), mg = mean(a.g + b.g, n), mb = mean(a.b + b.b, n);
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
            cell_t &cell = cells[(p[0] >> 3) * 1024 + (p[1] >> 3) * 32 + (p[2] >> 3)];
            cell.r += p[0], cell.g += p[1], cell.b += p[2];
            cell.count++;
        }
    }
    cell_count = 0;
    for (int i = 0; i < CELLS; i++)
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

static inline uint32_t distance(int entry, int r, int g, int b) {
    return squares[size_t(palette[0][entry] - r + 255)] + squares[size_t(palette[1][entry] - g + 255)] +
           squares[size_t(palette[2][entry] - b + 255)];
}

// The nearest palette entry to the centre of a 15-bit cell.
static int nearest_entry(int r, int g, int b) {
    int cr = ((r >> 3) << 3) + 4, cg = ((g >> 3) << 3) + 4, cb = ((b >> 3) << 3) + 4;
    uint32_t best = 200000;
    int choice = 0;
    for (int i = 0; i < colors; i++) {
        uint32_t d = distance(i, cr, cg, cb);
        if (d < best) best = d, choice = i;
    }
    return choice;
}

static inline int clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

static void map_pixels(const bitmap *source, bitmap *target, int dither) {
    DEBFUNC_ENTER();
    constexpr int16_t EMPTY = -1;
    int16_t *cache = static_cast<int16_t *>(xmalloc(CELLS * sizeof(int16_t)));
    std::fill(cache, cache + CELLS, EMPTY);
    int channels = bitmap_channels(source);
    int xsize = bitmap_xsize(source), ysize = bitmap_ysize(source);
    const uint8_t *p = bitmap_bits(source);
    uint8_t *out = bitmap_bits(target);
    for (int y = 0; y < ysize; y++) {
        int er = 0, eg = 0, eb = 0;
        for (int x = 0; x < xsize; x++, p += channels) {
            int r = p[0], g = p[1], b = p[2];
            if (dither) {
                r = clamp(r + (clamp(er, -20, 20) >> 1), 0, 255);
                g = clamp(g + (clamp(eg, -20, 20) >> 1), 0, 255);
                b = clamp(b + (clamp(eb, -20, 20) >> 1), 0, 255);
            }
            int cell = (r >> 3) * 1024 + (g >> 3) * 32 + (b >> 3);
            if (cache[cell] == EMPTY) cache[cell] = int16_t(nearest_entry(r, g, b));
            int entry = cache[cell];
            *out++ = uint8_t(entry);
            er = r - palette[0][entry], eg = g - palette[1][entry], eb = b - palette[2][entry];
        }
    }
    xfree(cache);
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

    cells = static_cast<cell_t *>(xcalloc(CELLS, sizeof(cell_t)));
    for (int d = -255; d <= 255; d++)
        squares[size_t(d + 255)] = uint32_t(d * d);

    count_cells(source, progress);
    progress_reset(progress);
    merge_cells(uint32_t(data.max_colors), progress);

    colors = int(cell_count);
    for (int i = 0; i < colors; i++) {
        palette[0][i] = uint8_t(mean(cells[i].r, cells[i].count));
        palette[1][i] = uint8_t(mean(cells[i].g, cells[i].count));
        palette[2][i] = uint8_t(mean(cells[i].b, cells[i].count));
    }
    // Entries beyond the colours found are black, whatever ran before.
    for (int i = colors; i < PALETTE_MAX; i++)
        palette[0][i] = palette[1][i] = palette[2][i] = 0;
    xfree(cells);
    cells = nullptr;

    bitmap *target = bitmap_alloc2(bitmap_xsize(source), bitmap_ysize(source), 8);
    map_pixels(source, target, data.dither);

    colormap *map = colormap_alloc(data.max_colors);
    for (int i = 0; i < data.max_colors; i++)
        map->bits[i] = {palette[0][i], palette[1][i], palette[2][i]};
    target->cmap = map;

    // Hand the map over in HSL order.
    colormap *sorted = colormap_sort(target->cmap);
    colormap_remap_fast(target, sorted, 0);
    colormap_kill(sorted);
    progress_deinit(progress);

    bitmapfx_talk(self, "target_bitmap", target);
    return 1;
}
