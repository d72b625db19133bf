// The effect "quant.fast": colour-octree quantization to an 8-bit bitmap.
// Pixels are counted into the 32768 cubes of the octree's deepest level (top
// five bits of each component); the least populated leaves are folded into
// their parents through a min-heap until max_colors remain; the leaves' mean
// colours form the palette, and each occupied cube (or, when dithering, each
// 15-bit cell met) is mapped once to its nearest palette entry.
#include "gfx/2d/bitmap/effects/quant_internal.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitconv.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

static const char *source_ident = "bitmapfx::quant.fast";

static const char *const effect_name = "quant.fast";
static const char *const effect_file = "./src/gfx/2d/bitmap/effects/fquant";
static const char *const effect_preset = "$path.presets$/fast-quant.preset";
static const char *const effect_comment = "fast (medium quality) quantization";
// Accepts 24- or 32-bit pixels and produces an 8-bit indexed bitmap; the list ends at nullptr.
static const char *const supported[] = {"in24", "in32", "out8", nullptr};

// max_colors is checked to 1..256 in fx; dither chooses quant_map_cells over map_cubes.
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

// Declared ahead because proc_list, defined before fx, stores its address.
static int fx(bitmapfx_driver_t *self);

static const bitmapfx_proc_t proc_list[] = {
    {"fx", "run the effect", fx},
    {nullptr, nullptr, nullptr},
};

// Positional fields in the driver record's order: two leading fields left empty, the four texts,
// then the depth, parameter and procedure tables.
static bitmapfx_driver_t driver = {
    nullptr, 0, effect_name, effect_file, effect_preset, effect_comment, supported, param_list, proc_list,
};

// The one non-static name, by which other code reaches this driver.
bitmapfx_driver_t *bitmapfx_drv_fquant = &driver;

// ---- Working state, rebuilt on every run -----------------------------------------

// One octree node. The sums are 64 bits wide: a large image of one colour
// overflows 32 bits.
struct cube_t {
    // Sums over the node's pixels of each component's cell centre, (c << 3) + 4, so dividing by
    // pixel_count gives the mean colour.
    uint64_t r, g, b;
    uint32_t pixel_count;    // pixels this node stands for; 0 unless it is a leaf
    uint32_t pixels_in_cube; // all pixels of its subtree
    uint8_t children;        // bit per existing child octant
    // Set by make_palette for nodes holding pixels and read back by nearest_in_subtree.
    uint8_t palette_index;
};

// Level L holds 8^L nodes: one root down to 32768 leaves, one per 15-bit colour.
constexpr int LEVELS = 6;

// Locates a node as rgb_table[level][index]; its children are index * 8 + octant one level down.
struct heap_entry_t {
    int level;
    int index;
};

// One zeroed array per level, allocated and freed within each run of fx.
static std::array<cube_t *, LEVELS> rgb_table;
// Each byte's top five bits are spread to every third bit, so OR-ing the three entries gives the
// leaf index. For v = 200 (11001000) bits 3..7 are 1,0,0,1,1, so r_offset gets bits 2, 11 and 14:
// 4 + 2048 + 16384 = 18436.
static std::array<uint32_t, 256> r_offset, g_offset, b_offset;
// Min-heap keyed by pixels_in_cube over the leaves still taking part, at most one entry per
// occupied cell.
static heap_entry_t *heap; // entries from 1
static int heap_size;
// Static across runs, so fx resets colors before filling it.
static quant_palette_t palette;

static void build_tables() {
    DEBFUNC_ENTER();
    for (int v = 0; v < 256; v++) {
        uint32_t r = 0, g = 0, b = 0;
        for (int bit = 0; bit < 5; bit++) {
            uint32_t set = (uint32_t(v) >> (3 + bit)) & 1;
            r |= set << (3 * bit + 2);
            g |= set << (3 * bit + 1);
            b |= set << (3 * bit);
        }
        r_offset[v] = r, g_offset[v] = g, b_offset[v] = b;
    }
}

// The five-bit components of a level-5 index.
static inline void cell_components(int index, int &r, int &g, int &b) {
    // The inverse of the offset tables: index 4 gives r = 1, g = b = 0.
    r = g = b = 0;
    for (int bit = 0; bit < 5; bit++) {
        r |= ((index >> (3 * bit + 2)) & 1) << bit;
        g |= ((index >> (3 * bit + 1)) & 1) << bit;
        b |= ((index >> (3 * bit)) & 1) << bit;
    }
}

static inline cube_t &cube(const heap_entry_t &e) {
    return rgb_table[size_t(e.level)][e.index];
}

// A key never changes while its entry is in the heap: folding alters pixel_count and the sums,
// never pixels_in_cube.
static inline uint32_t key(int position) {
    return cube(heap[position]).pixels_in_cube;
}

// Moves the smaller child up until neither child is smaller; on equal keys the entry stays put.
static void sift_down(int position) {
    for (;;) {
        int child = 2 * position;
        if (child > heap_size) return;
        if (child + 1 <= heap_size && key(child + 1) < key(child)) child++;
        if (!(key(child) < key(position))) return;
        std::swap(heap[child], heap[position]);
        position = child;
    }
}

// Reads xsize * ysize pixels back to back, channels bytes apart, and counts each one into its
// leaf.
static void count_pixels(const bitmap *source, progress_t *progress) {
    DEBFUNC_ENTER();
    int channels = bitmap_channels(source);
    int xsize = bitmap_xsize(source), ysize = bitmap_ysize(source);
    cube_t *leaves = rgb_table[LEVELS - 1];
    const uint8_t *p = bitmap_bits(source);
    progress_reset(progress);
    for (int y = 0; y < ysize; y++) {
        progress_add(progress, y, ysize);
        for (int x = 0; x < xsize; x++, p += channels)
            leaves[r_offset[p[0]] | g_offset[p[1]] | b_offset[p[2]]].pixel_count++;
    }

    heap_size = 0;
    // Each occupied leaf enters the heap and adds its count to every ancestor's pixels_in_cube,
    // setting its bit in each parent's children.
    for (int i = 0; i < QUANT_CELLS; i++) {
        cube_t &leaf = leaves[i];
        uint32_t n = leaf.pixel_count;
        if (!n) continue;
        heap[++heap_size] = {LEVELS - 1, i};
        leaf.pixels_in_cube = n;
        int r, g, b;
        cell_components(i, r, g, b);
        // Cell centre times count: component 31 gives (31 << 3) + 4 = 252, component 0 gives 4.
        leaf.r = uint64_t(n) * uint32_t((r << 3) + 4);
        leaf.g = uint64_t(n) * uint32_t((g << 3) + 4);
        leaf.b = uint64_t(n) * uint32_t((b << 3) + 4);
        int child = i;
        for (int level = LEVELS - 2; level >= 0; level--) {
            cube_t &parent = rgb_table[size_t(level)][child >> 3];
            parent.pixels_in_cube += n;
            parent.children = uint8_t(parent.children | 1 << (child & 7));
            child >>= 3;
        }
    }
    // Bottom-up heap building; positions above heap_size / 2 have no children and return at once.
    for (int position = heap_size; position >= 1; position--)
        sift_down(position);
}

// Folds the smallest leaf into its parent each step. A parent already holding pixels is in the
// heap, so the last entry fills the top and the count drops by one; otherwise the parent takes the
// leaf's slot and the count stays. The parent's larger key then sinks.
static void reduce(int max_colors, progress_t *progress) {
    DEBFUNC_ENTER();
    progress_reset(progress);
    int start = heap_size;
    while (heap_size > max_colors) {
        // Progress counts leaves removed out of the start - max_colors that must go.
        progress_add(progress, start - heap_size, start - max_colors);
        heap_entry_t leaf_entry = heap[1];
        // The root outweighs every other leaf, so it never reaches the top
        // while others remain; stop rather than step above it.
        if (leaf_entry.level == 0) break;
        heap_entry_t parent_entry = {leaf_entry.level - 1, leaf_entry.index >> 3};
        cube_t &leaf = cube(leaf_entry);
        cube_t &parent = cube(parent_entry);
        if (parent.pixel_count)
            heap[1] = heap[heap_size--];
        else
            heap[1] = parent_entry;
        parent.pixel_count += leaf.pixel_count;
        parent.r += leaf.r, parent.g += leaf.g, parent.b += leaf.b;
        // Clearing the bit hides the folded leaf from make_palette and halts map_cubes' descent at
        // this parent; the leaf keeps its own pixel_count.
        parent.children = uint8_t(parent.children & ~(1 << (leaf_entry.index & 7)));
        sift_down(1);
    }
}

// Depth first, children 7 to 0 before the node itself.
static void make_palette(int level, int index) {
    cube_t &node = rgb_table[size_t(level)][index];
    if (level < LEVELS - 1)
        for (int octant = 7; octant >= 0; octant--)
            if (node.children & (1 << octant)) make_palette(level + 1, index * 8 + octant);
    // Only nodes holding pixels become entries, so the traversal order fixes the palette indices
    // that nearest_in_subtree walks again.
    if (node.pixel_count && palette.colors < QUANT_PALETTE_MAX) {
        int entry = palette.colors++;
        node.palette_index = uint8_t(entry);
        palette.rgb[0][entry] = uint8_t(quant_mean(node.r, node.pixel_count));
        palette.rgb[1][entry] = uint8_t(quant_mean(node.g, node.pixel_count));
        palette.rgb[2][entry] = uint8_t(quant_mean(node.b, node.pixel_count));
    }
}

// The nearest palette entry within a subtree, visited in palette order.
static void nearest_in_subtree(int level, int index, int r, int g, int b, uint32_t &best, int &choice) {
    const cube_t &node = rgb_table[size_t(level)][index];
    if (level < LEVELS - 1)
        for (int octant = 7; octant >= 0; octant--)
            if (node.children & (1 << octant))
                nearest_in_subtree(level + 1, index * 8 + octant, r, g, b, best, choice);
    if (node.pixel_count) {
        uint32_t d = quant_distance(palette, node.palette_index, r, g, b);
        // Strict less-than keeps the earliest palette entry on ties.
        if (d < best) best = d, choice = node.palette_index;
    }
}

// Each occupied cell is resolved once into choice_of; each pixel is then a table lookup.
static void map_cubes(const bitmap *source, bitmap *target, progress_t *progress) {
    DEBFUNC_ENTER();
    uint8_t *choice_of = static_cast<uint8_t *>(xcalloc(QUANT_CELLS, 1));
    const cube_t *leaves = rgb_table[LEVELS - 1];
    progress_reset(progress);
    for (int i = 0; i < QUANT_CELLS; i++) {
        if (i % 256 == 0) progress_add(progress, i, QUANT_CELLS);
        if (!leaves[i].pixel_count) continue;
        int r, g, b;
        cell_components(i, r, g, b);
        // The same cell centre that count_pixels summed.
        r = r << 3 | 4, g = g << 3 | 4, b = b << 3 | 4;
        int level = 0, index = 0;
        while (level < LEVELS - 1) {
            // The octant below this level: at level 0 the shift of 12 takes the top triple, at
            // level 4 the last.
            int octant = (i >> (3 * (LEVELS - 2 - level))) & 7;
            // A missing child means the cell was folded into this node, which holds pixels.
            if (!(rgb_table[size_t(level)][index].children & (1 << octant))) break;
            index = index * 8 + octant;
            level++;
        }
        uint32_t best = UINT32_MAX;
        int choice = 0;
        // Searches this node and any leaves that still sit below it.
        nearest_in_subtree(level, index, r, g, b, best, choice);
        choice_of[i] = uint8_t(choice);
    }
    int channels = bitmap_channels(source);
    size_t count = size_t(bitmap_xsize(source)) * size_t(bitmap_ysize(source));
    const uint8_t *p = bitmap_bits(source);
    uint8_t *out = bitmap_bits(target);
    for (size_t i = 0; i < count; i++, p += channels)
        out[i] = choice_of[r_offset[p[0]] | g_offset[p[1]] | b_offset[p[2]]];
    xfree(choice_of);
}

static int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    bitmap *source = static_cast<bitmap *>(bitmapfx_talk(self, "source_bitmap", nullptr));
    bitmap_verify(source);
    // The palette table holds 256 colours: a count outside 1..256 is refused
    // in both configurations.
    BITMAP_CHECK(data.max_colors > 0, "data.max_colors > 0");
    BITMAP_CHECK(data.max_colors < 256 + 1, "data.max_colors < 256 + 1");
    xassert(bitmap_bpp(source) == 24 || bitmap_bpp(source) == 32);
    progress_t *progress = progress_init(effect_name, effect_comment);

    build_tables();
    // Sizes 1, 8, 64, 512, 4096, 32768; the zeroing is needed because counts, sums and children
    // bits start from nothing.
    for (int level = 0, size = 1; level < LEVELS; level++, size *= 8)
        rgb_table[size_t(level)] = static_cast<cube_t *>(xcalloc(size_t(size), sizeof(cube_t)));
    // Slot 0 is unused, so one more slot than cells.
    heap = static_cast<heap_entry_t *>(xcalloc(QUANT_CELLS + 1, sizeof(heap_entry_t)));

    count_pixels(source, progress);
    reduce(data.max_colors, progress);
    // make_palette appends from colors, so the count left by an earlier run must be cleared.
    palette.colors = 0;
    make_palette(0, 0);

    bitmap *target = bitmap_alloc2(bitmap_xsize(source), bitmap_ysize(source), 8);
    // An error never exceeds 255, so the dithered map carries it uncut.
    if (data.dither)
        quant_map_cells(palette, source, target, 255, progress);
    else
        map_cubes(source, target, progress);
    quant_attach_palette(palette, target, data.max_colors);

    // Nulling leaves no pointer to freed memory between runs.
    xfree(heap);
    heap = nullptr;
    for (cube_t *&level : rgb_table) {
        xfree(level);
        level = nullptr;
    }
    progress_deinit(progress);

    bitmapfx_talk(self, "target_bitmap", target);
    return 1;
}
