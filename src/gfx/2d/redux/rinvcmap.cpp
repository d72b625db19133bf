// Inverse colour maps: every cell of a histogram with `bits` bits per channel
// receives the index of the palette entry nearest (squared distance, lowest
// index among equals) to the cell's centre. The brute-force map visits every
// cell for every entry; the incremental map grows each entry's region outward
// from the entry's own cell, along rows, then rows of a plane, then planes,
// and stops a direction at the first row or plane where no cell can improve:
// where the entry's nearest cell is no nearer than the farthest distance the
// buffer still holds there. The two maps are equal cell for cell.
#include "gfx/2d/redux/redux.h"

#include "core/message.h"
#include "core/progress.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

static const char *source_ident = "redux::invert-colormap";

namespace {

constexpr int BITS_MAX = 8;

int clamp(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// One entry's squared distance to the cell centres along each axis, and the
// shared state of a pass.
struct pass_t {
    int bits, side;
    uint32_t *dist;
    uint8_t *table;
    uint8_t index;
    uint32_t axis[3][1 << BITS_MAX];
    int home[3]; // the entry's own cell

    int cell(int r, int g, int b) const { return (r << (2 * bits)) | (g << bits) | b; }

    void setup(const rgb_t &entry, int entry_index) {
        index = uint8_t(entry_index);
        const int width = 256 / side;
        // entries of a map read from a file may hold any int
        const int value[3] = {clamp(entry.r), clamp(entry.g), clamp(entry.b)};
        for (int a = 0; a < 3; a++) {
            for (int c = 0; c < side; c++) {
                int d = c * width + width / 2 - value[a];
                axis[a][c] = uint32_t(d * d);
            }
            int h = value[a] / width;
            home[a] = h < 0 ? 0 : h >= side ? side - 1 : h;
        }
    }

    // Improves one cell; true when the entry is strictly nearer.
    bool visit(int r, int g, int b) {
        uint32_t d = axis[0][r] + axis[1][g] + axis[2][b];
        int at = cell(r, g, b);
        if (d >= dist[at]) return false;
        dist[at] = d;
        table[at] = index;
        return true;
    }
};

// The largest distance still held in each row and each plane of the
// distance buffer: a row (plane) where the entry's nearest cell is no nearer
// than that holds no cell the entry improves.
struct bounds_t {
    std::vector<uint32_t> row, plane;
    std::vector<uint8_t> touched;
    uint32_t all = std::numeric_limits<uint32_t>::max();

    explicit bounds_t(int side)
        : row(size_t(side) * size_t(side), std::numeric_limits<uint32_t>::max()),
          plane(size_t(side), std::numeric_limits<uint32_t>::max()), touched(size_t(side) * size_t(side), 0) {
    }

    // Recomputes the rows the last entry changed, their planes and the whole.
    void update(const pass_t &pass) {
        const int side = pass.side;
        for (int r = 0; r < side; r++) {
            bool changed = false;
            for (int g = 0; g < side; g++) {
                size_t at = size_t(r * side + g);
                if (!touched[at]) continue;
                touched[at] = 0;
                changed = true;
                const uint32_t *d = pass.dist + pass.cell(r, g, 0);
                row[at] = *std::max_element(d, d + side);
            }
            if (changed)
                plane[size_t(r)] = *std::max_element(&row[size_t(r * side)], &row[size_t(r * side + side)]);
        }
        all = *std::max_element(plane.begin(), plane.end());
    }
};

// Visits positions outward from home, first upward then downward, while
// reach(position) says that cells there may still improve: the distance
// along an axis only grows away from the entry's own cell.
template <typename Reach, typename Visit> void outward(int home, int side, Reach reach, Visit visit) {
    for (int p = home; p < side && reach(p); p++)
        visit(p);
    for (int p = home - 1; p >= 0 && reach(p); p--)
        visit(p);
}

// Checks the arguments and starts a pass with every distance at its largest.
pass_t start_pass(int colors, const colormap *palette, int bits, uint32_t *dist_buf, uint8_t *table) {
    BITMAP_CHECK(palette && palette->bits, "colormap");
    BITMAP_CHECK(colors > 0 && colors <= palette->size && colors <= COLORMAP_MAX, "colors");
    BITMAP_CHECK(bits > 0 && bits <= BITS_MAX, "bits");
    BITMAP_CHECK(dist_buf, "dist_buf");
    BITMAP_CHECK(table, "table");
    pass_t pass;
    pass.bits = bits;
    pass.side = 1 << bits;
    pass.dist = dist_buf;
    pass.table = table;
    std::fill(dist_buf, dist_buf + (size_t(1) << (3 * bits)), std::numeric_limits<uint32_t>::max());
    return pass;
}

} // namespace

void redux_inv_cmap_2(int colors, const colormap *palette, int bits, uint32_t *dist_buf, uint8_t *table) {
    DEBFUNC_ENTER();
    pass_t pass = start_pass(colors, palette, bits, dist_buf, table);
    bounds_t bounds(pass.side);
    progress_t *progress = progress_init("invert colormap(2)", nullptr);
    for (int i = 0; i < colors; i++) {
        pass.setup(palette->bits[i], i);
        const int side = pass.side;
        const uint32_t near_g = pass.axis[1][pass.home[1]], near_b = pass.axis[2][pass.home[2]];
        outward(
            pass.home[0], side, [&](int r) { return pass.axis[0][r] + near_g + near_b < bounds.all; },
            [&](int r) {
                const uint32_t dr = pass.axis[0][r];
                if (dr + near_g + near_b >= bounds.plane[size_t(r)]) return;
                outward(
                    pass.home[1], side,
                    [&](int g) { return dr + pass.axis[1][g] + near_b < bounds.plane[size_t(r)]; },
                    [&](int g) {
                        const uint32_t drg = dr + pass.axis[1][g];
                        const size_t at = size_t(r * side + g);
                        const uint32_t limit = bounds.row[at];
                        if (drg + near_b >= limit) return;
                        outward(
                            pass.home[2], side, [&](int b) { return drg + pass.axis[2][b] < limit; },
                            [&](int b) {
                                if (pass.visit(r, g, b)) bounds.touched[at] = 1;
                            });
                    });
            });
        bounds.update(pass);
        progress_add(progress, i + 1, colors);
    }
    progress_deinit(progress);
}

void redux_inv_cmap_1(int colors, const colormap *palette, int bits, uint32_t *dist_buf, uint8_t *table) {
    DEBFUNC_ENTER();
    pass_t pass = start_pass(colors, palette, bits, dist_buf, table);
    progress_t *progress = progress_init("invert colormap(1)", nullptr);
    for (int i = 0; i < colors; i++) {
        pass.setup(palette->bits[i], i);
        for (int r = 0; r < pass.side; r++)
            for (int g = 0; g < pass.side; g++)
                for (int b = 0; b < pass.side; b++)
                    pass.visit(r, g, b);
        progress_add(progress, i + 1, colors);
    }
    progress_deinit(progress);
}
