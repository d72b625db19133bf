// The effect "reaction-diffusion": chemicals react and diffuse on a torus the
// size of the image, and snapshots of one concentration are blended into it.
// Turing's two-chemical model grows spots; a five-chemical multiplicative
// model with a random activator source grows stripes. Every step computes all
// changes from the current state first and then applies them.
#include "core/memio/memio.h"
#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "gfx/2d/bitmap/effects/fx_internal.h"
#include "xmath/xmath.h"
#include "xmath/xrand.h"

#include <cstdint>
#include <initializer_list>

static const char *source_ident = "bitmapfx::reaction-diffusion";

static const char effect_name[] = "reaction-diffusion";
static const char effect_file[] = "./src/gfx/2d/bitmap/effects/reaction";
static const char effect_preset[] = "$path.presets$/reaction.preset";
static const char effect_comment[] = "reaction diffusion with turing values";
static const char *const supported[] = {"in24", "in32", "out24", "out32", nullptr};

static struct {
    int32_t interval = 200;
    int32_t iterations = 999;
    double speed = 1.0;
    int32_t value = 1;
    int32_t stripe = 0;
} data;

static bitmapfx_param_t param_list[] = {
    bitmapfx_source_param,
    bitmapfx_target_param,
    FX_PARAM("interval", "interval update", DTYPE_INT, data.interval),
    FX_PARAM("iterations", "number of iterations", DTYPE_INT, data.iterations),
    FX_PARAM("speed", "speed of diffusion", DTYPE_DOUBLE, data.speed),
    FX_PARAM("value", "use value", DTYPE_INT, data.value),
    FX_PARAM("stripe", "use stripes", DTYPE_BOOL, data.stripe),
    bitmapfx_param_end,
};

// The model: its constants and selector keep the last run's values.
static double p1, p2, p3, diff1, diff2, arand, a_steady, b_steady, beta_init, beta_rand;
static int sim; // 1 stripes, 2 spots

// The grids of one run, each xsize x ysize doubles, cell (x, y) at
// x * ysize + y (columns in a row, the order in which cells are set up and
// stepped); the spot model uses a, b, c, da and db only.
static double *table_a, *table_b, *table_c, *table_d, *table_e;
static double *table_da, *table_db, *table_dc, *table_dd, *table_de, *table_ai;
static int xsize, ysize;

static double *grid_alloc(size_t cells) {
    return static_cast<double *>(xcalloc(cells, sizeof(double)));
}

static void grid_free(double *&table) {
    if (table) xfree(table);
    table = nullptr;
}

// The four neighbours of a cell on the torus, as offsets from the cell: the
// columns left and right wrap at the picture's sides, the neighbours above
// and below at its top and bottom.
struct torus_t {
    int64_t left, right, up, down;
};

static inline torus_t torus(int x, int y) {
    const int64_t column = ysize;
    return {x > 0 ? -column : int64_t(xsize - 1) * column,
            x < xsize - 1 ? column : -int64_t(xsize - 1) * column, y > 0 ? -1 : int64_t(ysize) - 1,
            y < ysize - 1 ? 1 : 1 - int64_t(ysize)};
}

static inline double neighbours(const double *g, int64_t i, const torus_t &t) {
    return g[i + t.left] + g[i + t.right] + g[i + t.up] + g[i + t.down];
}

// Visits every cell with its index and neighbour offsets, column by column.
template <typename Cell> static void for_each_cell(Cell cell) {
    for (int x = 0; x < xsize; x++)
        for (int y = 0; y < ysize; y++)
            cell(int64_t(x) * ysize + y, torus(x, y));
}

// g += speed x dg over every cell.
static void advance(double *__restrict g, const double *__restrict dg, double speed) {
    const int64_t cells = int64_t(xsize) * ysize;
    for (int64_t i = 0; i < cells; i++)
        g[i] += speed * dg[i];
}

static void spot_step() {
    const double s = p1;
    for_each_cell([&](int64_t i, const torus_t &t) {
        const double a = table_a[i], b = table_b[i], c = table_c[i];
        const double la = neighbours(table_a, i, t) - 4 * a, lb = neighbours(table_b, i, t) - 4 * b;
        table_da[i] = s / 16 * (16 - a * b) + la * diff1 / 2;
        table_db[i] = s / 16 * (a * b - b - c) + lb * diff2 / 2;
    });
    advance(table_a, table_da, data.speed);
    advance(table_b, table_db, data.speed);
    const int64_t cells = int64_t(xsize) * ysize;
    double *b = table_b;
    for (int64_t i = 0; i < cells; i++)
        if (b[i] < 0) b[i] = 0;
}

static void stripe_step() {
    const double k1 = -p1 - 4 * diff1, k2 = -p3 - 4 * diff2;
    for_each_cell([&](int64_t i, const torus_t &t) {
        const double a = table_a[i], b = table_b[i], c = table_c[i], d = table_d[i], e = table_e[i];
        const double ha = 0.01 * table_ai[i] * a * a * e, hb = 0.01 * b * b * d;
        table_da[i] = k1 * a + diff1 * neighbours(table_a, i, t) + ha / c;
        table_db[i] = k1 * b + diff1 * neighbours(table_b, i, t) + hb / c;
        table_dc[i] = hb + ha - p2 * c;
        table_dd[i] = k2 * d + diff2 * neighbours(table_d, i, t) + p3 * a;
        table_de[i] = k2 * e + diff2 * neighbours(table_e, i, t) + p3 * b;
    });
    advance(table_a, table_da, data.speed);
    advance(table_b, table_db, data.speed);
    advance(table_c, table_dc, data.speed);
    advance(table_d, table_dd, data.speed);
    advance(table_e, table_de, data.speed);
}

// Sets the model's constants and grids and its initial state.
static void setup_model() {
    const size_t cells = size_t(xsize) * size_t(ysize);
    table_a = grid_alloc(cells), table_b = grid_alloc(cells), table_c = grid_alloc(cells);
    table_da = grid_alloc(cells), table_db = grid_alloc(cells);
    if (data.stripe) {
        sim = 1, data.value = 1;
        p1 = 0.04, p2 = 0.06, p3 = 0.04, diff1 = 0.009, diff2 = 0.2, arand = 0.02;
        table_d = grid_alloc(cells), table_e = grid_alloc(cells), table_ai = grid_alloc(cells);
        table_dc = grid_alloc(cells), table_dd = grid_alloc(cells), table_de = grid_alloc(cells);
        for (int x = 0; x < xsize; x++)
            for (int y = 0; y < ysize; y++) {
                const int64_t i = int64_t(x) * ysize + y;
                const double a = p2 / (2 * p1);
                table_a[i] = table_b[i] = table_d[i] = table_e[i] = a;
                table_c[i] = 0.02 * a * a * a / p2;
                table_ai[i] = 1 + xrand_fmm(-arand / 2, arand / 2);
            }
    } else {
        sim = 2, data.value = 2;
        beta_init = 12, beta_rand = 0.1, a_steady = 4, b_steady = 4;
        diff1 = 0.25, diff2 = 0.0625, p1 = 0.2, p2 = p3 = 0;
        for (int x = 0; x < xsize; x++)
            for (int y = 0; y < ysize; y++) {
                const int64_t i = int64_t(x) * ysize + y;
                table_a[i] = a_steady;
                table_b[i] = b_steady;
                table_c[i] = beta_init + xrand_fmm(-beta_rand, beta_rand);
            }
    }
}

static void free_model() {
    for (double **table : {&table_a, &table_b, &table_c, &table_d, &table_e, &table_da, &table_db, &table_dc,
                           &table_dd, &table_de, &table_ai})
        grid_free(*table);
}

// Blends the grid, normalised to 0 .. 127.5, into half of the target.
static void render(const double *g, bitmap *target) {
    const int64_t cells = int64_t(xsize) * ysize;
    double low = g[0], high = g[0];
    for (int64_t i = 1; i < cells; i++) {
        if (g[i] < low) low = g[i];
        if (g[i] > high) high = g[i];
    }
    if (low == high) low = high - 1, high = high + 1;
    const int channels = bitmap_channels(target);
    for (int y = 0; y < ysize; y++) {
        uint8_t *p = fx_row(target, y);
        for (int x = 0; x < xsize; x++, p += channels) {
            const double l = (g[int64_t(x) * ysize + y] - low) / (high - low) * 255 * 0.5;
            for (int k = 0; k < 3; k++)
                p[k] = uint8_t(xmath_to_int(0.5 * p[k] + l));
        }
    }
}

static const double *rendered_grid() {
    switch (data.value) {
    case 1:
        return table_a;
    case 2:
        return table_b;
    case 3:
        return table_c;
    case 4:
        return table_d;
    case 5:
        return table_e;
    default:
        xassert(0);
    }
    return nullptr;
}

// The work of a run in quarters of one spot step (a spot step takes about
// 5 ms on a 1024 x 768 picture): a stripe step costs 10 quarters, a render 13
// (it reads the grid across its columns). The budget is the work of 2000
// spot steps rendered every 200, twice the default run; at most 2000 steps.
constexpr int32_t STEPS_MAX = 2000;
constexpr int64_t SPOT_STEP = 4, STRIPE_STEP = 10, RENDER = 13;
constexpr int64_t WORK_MAX = STEPS_MAX * SPOT_STEP + (STEPS_MAX + 199) / 200 * RENDER;

static int64_t work(int64_t steps, int64_t interval, bool stripe) {
    return steps * (stripe ? STRIPE_STEP : SPOT_STEP) + (steps + interval - 1) / interval * RENDER;
}

// The most steps whose work fits the budget with this interval and model.
static int32_t steps_max(int32_t interval, bool stripe) {
    int32_t low = 0, high = STEPS_MAX;
    while (low < high) {
        const int32_t mid = low + (high - low + 1) / 2;
        if (work(mid, interval, stripe) <= WORK_MAX)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

static int run_effect(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    xverify_always(data.interval > 0);
    // Every step visits every cell of grids as large as the picture, and so
    // does every render: the interval and the model set the bound of the steps.
    FX_BOUND(self->name, "iterations", data.iterations, steps_max(data.interval, data.stripe != 0));
    fx_frame_t frame = fx_frame_begin(self);
    if (data.iterations <= 0) data.iterations++;
    xsize = bitmap_xsize(frame.target), ysize = bitmap_ysize(frame.target);
    setup_model();
    for (int32_t i = 0; i < data.iterations; i++) {
        progress_add(frame.progress, i, data.iterations);
        if (i % data.interval == 0) {
            const double *grid = rendered_grid();
            xassert(grid);
            render(grid, frame.target);
        }
        if (sim == 1)
            stripe_step();
        else
            spot_step();
    }
    free_model();
    return fx_frame_end(frame);
}

static const bitmapfx_proc_t proc_list[] = {{"fx", "run the effect", run_effect},
                                            {nullptr, nullptr, nullptr}};

static bitmapfx_driver_t driver = {
    nullptr, 0, effect_name, effect_file, effect_preset, effect_comment, supported, param_list, proc_list,
};

bitmapfx_driver_t *bitmapfx_drv_reaction = &driver;
