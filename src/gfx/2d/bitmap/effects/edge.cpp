// The effect "edge-detect": Laplacian-of-Gaussian edges of an 8-, 24- or
// 32-bit bitmap. The brightness image is smoothed and decimated by separable
// Gaussian filters, filtered with the separable LoG (h1(x) h2(y) + h2(x) h1(y)),
// enlarged back by bilinear interpolation, and its zero crossings are painted,
// all of them or those whose Roberts or Sobel gradient passes a percentage of
// the largest. The sizes follow from the standard deviation and the row "pa".
#include "core/memio/gc.h"
#include "core/memio/memio.h"
#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "gfx/2d/bitmap/effects/fx_internal.h"
#include "xmath/xmath.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

static const char *source_ident = "bitmapfx::edge-detect";

static const char effect_name[] = "edge-detect";
static const char effect_file[] = "./src/gfx/2d/bitmap/effects/edgedet";
static const char effect_preset[] = "$path.presets$/edgedet.preset";
static const char effect_comment[] = "standard/roberts/sobel edge detection";
static const char *const supported[] = {"in8", "in24", "in32", "out8", "out24", "out32", nullptr};

static constexpr double pi = 3.14159265358979323846;

static struct {
    int32_t pa = 1;
    int32_t pc1 = 25;
    int32_t pc2 = 60;
    int32_t type = 0;
    double sd = 2.0;
    int32_t merge = 1;
    int32_t color = 0;
} data;

static bitmapfx_param_t param_list[] = {
    bitmapfx_source_param,
    bitmapfx_target_param,
    FX_PARAM("pa", "selected pa (0 ... 10)", DTYPE_INT, data.pa),
    FX_PARAM("pc1", "thresholds percentage used after gradient computation 1", DTYPE_INT, data.pc1),
    FX_PARAM("pc2", "thresholds percentage used after gradient computation 2", DTYPE_INT, data.pc2),
    FX_PARAM("type", "standard/roberts/sobel detection (0 ... 2)", DTYPE_INT, data.type),
    FX_PARAM("sd", "standard deviation", DTYPE_DOUBLE, data.sd),
    FX_PARAM("merge", "merge edges with image", DTYPE_BOOL, data.merge),
    FX_PARAM("color", "edge color (0 ... 255)", DTYPE_INT, data.color),
    bitmapfx_param_end,
};

// The aliasing rows (r0, r1), indexed by "pa".
static const double table1[][2] = {
    {3.55414, 4.205983},  {3.402057, 4.061595}, {3.227792, 3.896178}, {3.060844, 3.737694},
    {2.867757, 3.5543},   {2.712526, 3.406712}, {2.461219, 3.16727},  {2.244686, 2.960158},
    {1.984301, 2.709568}, {1.718008, 2.450782}, {1.378026, 2.115151},
};

// Longest filter the effect builds; a standard deviation that asks for more
// is refused rather than allocated.
constexpr int64_t MAX_FILTER = 1 << 16;

// ---------------------------------------------------------------------------
// Kernels and sizes

static double gr_func(double x, double s) {
    return exp(-x * x / (2 * s * s)) / (sqrt(2 * pi) * s);
}
static double h1_func(double x, double s) {
    return exp(-x * x / (2 * s * s)) * (1 - x * x / (s * s)) / (sqrt(2 * pi) * s * s);
}
static double h2_func(double x, double s) {
    return exp(-x * x / (2 * s * s)) / (sqrt(2 * pi) * s * s);
}

static int compute_kd(double sd, double r0, double r1) {
    return xmath_to_int(floor(pi * sd / sqrt(r0 * r0 + r1 * r1)));
}
static double compute_ks(double sd, double r1, int kd) {
    return pi * sd / (r1 * kd);
}
static double compute_sg(double sd, double ks) {
    return sd * sqrt(1 - 1 / (ks * ks));
}
static double compute_sl(double sd, double ks, int kd) {
    return sd / (ks * kd);
}
static int64_t odd_support(int64_t n) {
    return n % 2 == 0 ? n + 1 : n;
}

// A zeroed buffer of doubles, found again by the run's end through the
// garbage-collection name of the effect.
static double *buffer(int64_t count) {
    xverify_always(count > 0);
    return static_cast<double *>(gc_add(effect_name, xcalloc(size_t(count), sizeof(double))));
}

// The symmetric sampled kernel f(|i - n/2|, s) of odd length n.
static double *make_filter(int64_t n, double s, double (*f)(double, double)) {
    double *filter = buffer(n);
    const int64_t half = n / 2;
    for (int64_t i = 0; i <= half; i++)
        filter[half + i] = filter[half - i] = f(double(i), s);
    return filter;
}

// ---------------------------------------------------------------------------
// Separable filtering with edge padding
//
// Each output is the sum over the taps t = 0 .. n-1 of kernel[t] x sample,
// added from 0 in the order of t. Several outputs are summed side by side,
// two to a processor vector of doubles, each in that same order, so the
// results are those of summing one output at a time, to the bit.

typedef double pair_t __attribute__((vector_size(16)));

static inline pair_t load_pair(const double *p) {
    pair_t v;
    memcpy(&v, p, sizeof v);
    return v;
}
static inline void store_pair(double *p, pair_t v) {
    memcpy(p, &v, sizeof v);
}
static inline pair_t splat(double value) {
    return pair_t{value, value};
}

// One line of `length` samples padded with n/2 copies of its end values on
// each side into `padded`.
static void pad_line(const double *line, int64_t length, int64_t half, double *padded) {
    for (int64_t p = 0; p < half; p++)
        padded[p] = line[0];
    memcpy(padded + half, line, size_t(length) * sizeof(double));
    for (int64_t p = half + length; p < length + 2 * half; p++)
        padded[p] = line[length - 1];
}

// Filters the `count` rows of `length` samples of `in` with one or two
// n-tap kernels; each output row keeps every kd-th position, kept =
// ceil(length / kd) of them, and row i lands at out + i * kept (and out2).
template <bool two>
static void filter_rows(const double *in, int64_t count, int64_t length, const double *kernel,
                        const double *kernel2, int64_t n, int64_t kd, double *out, double *out2,
                        double *padded) {
    const int64_t half = n / 2, kept = (length + kd - 1) / kd;
    for (int64_t i = 0; i < count; i++) {
        pad_line(in + i * length, length, half, padded);
        double *row = out + i * kept, *row2 = two ? out2 + i * kept : nullptr;
        int64_t j = 0;
        if (kd == 1) {
            for (; j + 4 <= kept; j += 4) {
                pair_t a = splat(0.0), b = splat(0.0), c = splat(0.0), d = splat(0.0);
                const double *window = padded + j;
                for (int64_t t = 0; t < n; t++) {
                    const pair_t k = splat(kernel[t]);
                    const pair_t lo = load_pair(window + t), hi = load_pair(window + t + 2);
                    a += k * lo;
                    b += k * hi;
                    if constexpr (two) {
                        const pair_t k2 = splat(kernel2[t]);
                        c += k2 * lo;
                        d += k2 * hi;
                    }
                }
                store_pair(row + j, a);
                store_pair(row + j + 2, b);
                if constexpr (two) {
                    store_pair(row2 + j, c);
                    store_pair(row2 + j + 2, d);
                }
            }
        }
        for (; j < kept; j++) {
            const double *window = padded + j * kd;
            double sum = 0.0, sum2 = 0.0;
            for (int64_t t = 0; t < n; t++) {
                sum += kernel[t] * window[t];
                if constexpr (two) sum2 += kernel2[t] * window[t];
            }
            row[j] = sum;
            if constexpr (two) row2[j] = sum2;
        }
    }
}

// One output row of a vertical n-tap filter: `width` samples, each the sum
// over t of kernel[t] x rows[t][x]. With a second set of rows and kernel,
// each output is the sum of both filtered columns.
template <bool two>
static void filter_columns(const double *const *rows, const double *kernel, const double *const *rows2,
                           const double *kernel2, int64_t n, int64_t width, double *out) {
    int64_t x = 0;
    for (; x + 4 <= width; x += 4) {
        pair_t a = splat(0.0), b = splat(0.0), c = splat(0.0), d = splat(0.0);
        for (int64_t t = 0; t < n; t++) {
            const double *p = rows[t] + x;
            const pair_t k = splat(kernel[t]);
            a += k * load_pair(p);
            b += k * load_pair(p + 2);
            if constexpr (two) {
                const double *p2 = rows2[t] + x;
                const pair_t k2 = splat(kernel2[t]);
                c += k2 * load_pair(p2);
                d += k2 * load_pair(p2 + 2);
            }
        }
        store_pair(out + x, two ? a + c : a);
        store_pair(out + x + 2, two ? b + d : b);
    }
    for (; x < width; x++) {
        double sum = 0.0, sum2 = 0.0;
        for (int64_t t = 0; t < n; t++) {
            sum += kernel[t] * rows[t][x];
            if constexpr (two) sum2 += kernel2[t] * rows2[t][x];
        }
        out[x] = two ? sum + sum2 : sum;
    }
}

// The rows of one stage that the next stage still needs, row r in slot
// r % count: a vertical filter of n taps needs at most n consecutive rows,
// and its windows only move down.
struct row_ring_t {
    double *rows;
    int64_t count, width;
    int64_t done = -1; // the last row computed
    double *row(int64_t r) const { return rows + (r % count) * width; }
};

// Solves the 4 x 4 system a x = b in place by Gaussian elimination with
// partial pivoting; the solution replaces b.
static void dgefac(double a[4][4], double b[4]) {
    for (int k = 0; k < 4; k++) {
        int pivot = k;
        for (int i = k + 1; i < 4; i++)
            if (fabs(a[i][k]) > fabs(a[pivot][k])) pivot = i;
        if (pivot != k) {
            for (int j = 0; j < 4; j++)
                std::swap(a[k][j], a[pivot][j]);
            std::swap(b[k], b[pivot]);
        }
        for (int i = k + 1; i < 4; i++) {
            const double factor = a[i][k] / a[k][k];
            for (int j = k; j < 4; j++)
                a[i][j] -= factor * a[k][j];
            b[i] -= factor * b[k];
        }
    }
    for (int k = 3; k >= 0; k--) {
        double sum = b[k];
        for (int j = k + 1; j < 4; j++)
            sum -= a[k][j] * b[j];
        b[k] = sum / a[k][k];
    }
}

// Enlarges the w1 x h1 grid to xsize x ysize: grid sample (i, j) sits at
// (i kd, j kd), samples past the last grid column and row repeat the last
// ones, and every other pixel is a x + b y + c x y + d through the four grid
// samples around it, first on the grid rows, then on the rows between.
static void zoom_image(const double *grid, int64_t w1, int64_t h1, int64_t kd, double *out, int xsize,
                       int ysize, progress_t *progress) {
    auto sample = [&](int64_t i, int64_t j) { return grid[std::min(j, h1 - 1) * w1 + std::min(i, w1 - 1)]; };
    // The coefficients of one cell, solved once per cell and row.
    int64_t cell_i = -1, cell_j = -1;
    double c[4] = {0, 0, 0, 0};
    auto fill_row = [&](int64_t y) {
        const int64_t j = y / kd, v = y - j * kd;
        cell_i = -1;
        for (int x = 0; x < xsize; x++) {
            const int64_t i = x / kd, u = x - i * kd;
            if (u == 0 && v == 0) {
                out[y * xsize + x] = sample(i, j);
                continue;
            }
            if (i != cell_i || j != cell_j) {
                // Local coordinates: the cell's corners at 0 and kd.
                const double k = double(kd);
                double a[4][4] = {{0, 0, 0, 1}, {k, 0, 0, 1}, {0, k, 0, 1}, {k, k, k * k, 1}};
                c[0] = sample(i, j), c[1] = sample(i + 1, j), c[2] = sample(i, j + 1),
                c[3] = sample(i + 1, j + 1);
                dgefac(a, c);
                cell_i = i, cell_j = j;
            }
            out[y * xsize + x] = c[0] * double(u) + c[1] * double(v) + c[2] * double(u) * double(v) + c[3];
        }
    };
    progress_reset(progress);
    for (int64_t y = 0; y < ysize; y += kd) {
        progress_add(progress, double(y), ysize);
        fill_row(y);
    }
    progress_reset(progress);
    for (int y = 0; y < ysize; y++) {
        progress_add(progress, y, ysize);
        if (y % kd != 0) fill_row(y);
    }
}

// The LoG image of the source at full size.
static double *convoltion(const bitmap *source, progress_t *progress) {
    DEBFUNC_ENTER();
    BITMAP_CHECK(data.pa >= 0 && data.pa < int(sizeof table1 / sizeof table1[0]),
                 "pa < sizeof table1 / sizeof table1[0]");
    const double r0 = table1[data.pa][0], r1 = table1[data.pa][1], sd = data.sd;
    const int kd = compute_kd(sd, r0, r1);
    xverify_always(kd > 0);
    const double ks = compute_ks(sd, r1, kd);
    const double sg = compute_sg(sd, ks);
    const double sl = compute_sl(sd, ks, kd);
    const int64_t log_length = odd_support(int64_t(xmath_to_int(sl * 11.313708498984761)));
    const int64_t smooth_length = 6 * int64_t(xmath_to_int(sg)) + 1;
    xverify_always(smooth_length > 0 && smooth_length < MAX_FILTER);
    xverify_always(log_length > 0 && log_length < MAX_FILTER);

    const int xsize = bitmap_xsize(source), ysize = bitmap_ysize(source), channels = bitmap_channels(source);
    const int bpp = bitmap_bpp(source);
    xassert(bpp == 8 || bpp == 24 || bpp == 32);
    const int64_t w1 = (xsize + kd - 1) / kd, h1 = (ysize + kd - 1) / kd;
    const int64_t longest = std::max<int64_t>(xsize, ysize) + std::max(smooth_length, log_length);
    double *padded = buffer(longest);
    double *smooth = make_filter(smooth_length, sg, gr_func);
    double *h1_filter = make_filter(log_length, sl, h1_func);
    double *h2_filter = make_filter(log_length, sl, h2_func);

    // The stages run row by row, each computing the rows of the one before
    // as its filter window reaches them, so only the LoG image is whole:
    // brightness, smoothed along the row at every kd-th column (ring
    // `across`), smoothed down the columns at every kd-th row (`small`),
    // filtered along the row with h1 and h2 (rings), and down the columns
    // with h2 and h1, whose sum is the LoG row.
    double *bright = buffer(xsize), *small = buffer(w1);
    row_ring_t across = {buffer(smooth_length * w1), smooth_length, w1};
    row_ring_t rows_h1 = {buffer(log_length * w1), log_length, w1};
    row_ring_t rows_h2 = {buffer(log_length * w1), log_length, w1};
    double *first = buffer(w1 * h1);
    std::vector<const double *> taps(size_t(std::max(smooth_length, log_length))), taps2(taps.size());

    progress_reset(progress);
    auto smooth_rows_to = [&](int64_t last) {
        while (across.done < last) {
            const int y = int(++across.done);
            progress_add(progress, y, ysize);
            const uint8_t *p = fx_row(source, y);
            if (bpp == 8)
                for (int x = 0; x < xsize; x++)
                    bright[x] = double(p[x]);
            else
                for (int x = 0; x < xsize; x++, p += channels)
                    bright[x] = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
            filter_rows<false>(bright, 1, xsize, smooth, nullptr, smooth_length, kd, across.row(y), nullptr,
                               padded);
        }
    };
    const int64_t smooth_half = smooth_length / 2, log_half = log_length / 2;
    auto log_rows_to = [&](int64_t last) {
        while (rows_h1.done < last) {
            const int64_t j = ++rows_h1.done, centre = j * kd;
            smooth_rows_to(std::min<int64_t>(centre + smooth_half, ysize - 1));
            for (int64_t t = 0; t < smooth_length; t++)
                taps[size_t(t)] = across.row(std::clamp<int64_t>(centre + t - smooth_half, 0, ysize - 1));
            filter_columns<false>(taps.data(), smooth, nullptr, nullptr, smooth_length, w1, small);
            filter_rows<true>(small, 1, w1, h1_filter, h2_filter, log_length, 1, rows_h1.row(j),
                              rows_h2.row(j), padded);
        }
    };
    for (int64_t j = 0; j < h1; j++) {
        log_rows_to(std::min(j + log_half, h1 - 1));
        for (int64_t t = 0; t < log_length; t++) {
            const int64_t r = std::clamp<int64_t>(j + t - log_half, 0, h1 - 1);
            taps[size_t(t)] = rows_h1.row(r);
            taps2[size_t(t)] = rows_h2.row(r);
        }
        filter_columns<true>(taps.data(), h2_filter, taps2.data(), h1_filter, log_length, w1, first + j * w1);
    }
    // Rows below the last window still count for the indicator.
    smooth_rows_to(ysize - 1);
    if (kd == 1) return first;
    double *log_image = buffer(int64_t(xsize) * ysize);
    zoom_image(first, w1, h1, kd, log_image, xsize, ysize, progress);
    return log_image;
}

// ---------------------------------------------------------------------------
// Zero crossings

using gradient_t = double (*)(const double *p, int xsize, int x, int y);

static double at(const double *p, int xsize, int x, int y) {
    return p[int64_t(y) * xsize + x];
}
static double sobel_x(const double *p, int w, int x, int y) {
    return at(p, w, x - 1, y + 1) + 2 * at(p, w, x, y + 1) + at(p, w, x + 1, y + 1) - at(p, w, x - 1, y - 1) -
           2 * at(p, w, x, y - 1) - at(p, w, x + 1, y - 1);
}
static double sobel_y(const double *p, int w, int x, int y) {
    return at(p, w, x + 1, y - 1) + 2 * at(p, w, x + 1, y) + at(p, w, x + 1, y + 1) - at(p, w, x - 1, y - 1) -
           2 * at(p, w, x - 1, y) - at(p, w, x - 1, y + 1);
}
static double roberts_x(const double *p, int w, int x, int y) {
    return at(p, w, x, y) - at(p, w, x + 1, y + 1);
}
static double roberts_y(const double *p, int w, int x, int y) {
    return at(p, w, x + 1, y) - at(p, w, x, y + 1);
}

static void paint(bitmap *target, int x, int y) {
    const int channels = bitmap_channels(target);
    memset(fx_row(target, y) + x * channels, data.color & 0xff, size_t(channels));
}

static void log_zero(const double *p, bitmap *target, progress_t *progress) {
    DEBFUNC_ENTER();
    const int xsize = bitmap_xsize(target), ysize = bitmap_ysize(target);
    double *gradient = nullptr, largest = 0.0;
    gradient_t gx = sobel_x, gy = sobel_y;
    if (data.type != 0) {
        gradient = buffer(int64_t(xsize) * ysize);
        if (data.type == 1) gx = roberts_x, gy = roberts_y;
    }
    if (!data.merge) memset(target->bits, (255 - data.color) & 0xff, bitmap_bytesize(target));
    for (int pass = 0; pass < 2; pass++) {
        const int dx = pass == 0 ? 1 : 0, dy = pass == 0 ? 0 : 1;
        progress_reset(progress);
        for (int y = 1; y < ysize - 1; y++) {
            progress_add(progress, y, ysize - 1);
            for (int x = 1; x < xsize - 1; x++) {
                if (at(p, xsize, x, y) * at(p, xsize, x + dx, y + dy) > 0) continue;
                if (!gradient) {
                    paint(target, x, y);
                    continue;
                }
                const double g = fabs(gx(p, xsize, x, y)) + fabs(gy(p, xsize, x, y));
                gradient[int64_t(y) * xsize + x] = g;
                if (g > largest) largest = g;
            }
        }
    }
    if (!gradient) return;
    // Gradients exist only inside the border, which is never painted.
    const double threshold = data.pc1 * largest / 100;
    for (int y = 1; y < ysize - 1; y++)
        for (int x = 1; x < xsize - 1; x++)
            if (gradient[int64_t(y) * xsize + x] > threshold) paint(target, x, y);
}

static int run_effect(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t frame = fx_frame_begin(self);
    const double *log_image = convoltion(frame.source, frame.progress);
    log_zero(log_image, frame.target, frame.progress);
    bitmapfx_talk(self, "target_bitmap", frame.target);
    progress_deinit(frame.progress);
    gc_destroy(effect_name, nullptr);
    return 1;
}

static const bitmapfx_proc_t proc_list[] = {{"fx", "run the effect", run_effect},
                                            {nullptr, nullptr, nullptr}};

static bitmapfx_driver_t driver = {
    nullptr, 0, effect_name, effect_file, effect_preset, effect_comment, supported, param_list, proc_list,
};

bitmapfx_driver_t *bitmapfx_drv_edgedetect = &driver;
