// The neighbourhood effects on 24- and 32-bit bitmaps: the blurs "blur.simple"
// (a five-point cross), "blur.gaussian" (a box mean, from running column and
// row sums) and "blur.random" (a box mean of random size per pixel, from a
// summed-area table), the bump-map shading "emboss", and the motion blurs
// along a line, a turn about the centre and a zoom from it. All share the
// common frame: the target starts as a copy of the source.
#include "core/memio/memio.h"
#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "gfx/2d/bitmap/effects/fx_internal.h"
#include "xmath/xmath.h"
#include "xmath/xrand.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

static const char *const supported[] = {"in24", "in32", "out24", "out32", nullptr};
static const char *const fx_help = "run the effect";
static const char *const rand_help = "randomize effect data";

static constexpr double degrees_to_radians(double degrees) {
    return degrees / 180.0 * 3.14159265358979323846;
}

// ---------------------------------------------------------------------------
// "blur.simple": each channel is (centre + left + right + up + down) / div;
// a neighbour outside the picture counts 0, so the border darkens.
namespace simple_blur {

static const char *source_ident = "bitmapfx::blur.simple";
static struct { int32_t div = 5; } data;

static bitmapfx_param_t param_list[] = {
    bitmapfx_source_param,
    bitmapfx_target_param,
    FX_PARAM("div", "divide factor", DTYPE_INT, data.div),
    bitmapfx_param_end,
};

static int run_effect(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t frame = fx_frame_open(self);
    const bitmap *source = frame.source;
    if (bitmap_bpp(source) != 24 && bitmap_bpp(source) != 32) return fx_frame_refuse(frame);
    xverify_always(data.div > 0);
    frame.target = bitmap_dup(source);
    const int xsize = bitmap_xsize(source), ysize = bitmap_ysize(source), channels = bitmap_channels(source);
    const int stride = bitmap_rowstride(source);
    for (int y = 0; y < ysize; y++) {
        progress_add(frame.progress, y, ysize);
        const uint8_t *row = fx_row(source, y);
        uint8_t *out = fx_row(frame.target, y);
        for (int x = 0; x < xsize; x++) {
            const uint8_t *p = row + x * channels;
            for (int k = 0; k < 3; k++) {
                int sum = p[k];
                if (x > 0) sum += p[k - channels];
                if (x < xsize - 1) sum += p[k + channels];
                if (y > 0) sum += p[k - stride];
                if (y < ysize - 1) sum += p[k + stride];
                out[x * channels + k] = uint8_t(std::clamp(sum / data.div, 0, 255));
            }
        }
    }
    return fx_frame_end(frame);
}

static const bitmapfx_proc_t proc_list[] = {{"fx", fx_help, run_effect}, {nullptr, nullptr, nullptr}};
static bitmapfx_driver_t driver = {
    nullptr,
    0,
    "blur.simple",
    "./src/gfx/2d/bitmap/effects/blur",
    "$path.presets$/simple-blur.preset",
    "simple 4x4 blur kernel",
    supported,
    param_list,
    proc_list,
};

} // namespace simple_blur

bitmapfx_driver_t *bitmapfx_drv_blur = &simple_blur::driver;

// ---------------------------------------------------------------------------
// Box means. A window of half-width h around (x, y), clipped to the picture,
// averaged per channel with the integer mean over the pixels inside it.

// The window [centre - h, centre + h] clipped to 0 .. size - 1.
static inline void clip_window(int centre, int64_t h, int size, int &low, int &high) {
    low = int(std::max<int64_t>(0, centre - h));
    high = int(std::min<int64_t>(size - 1, centre + h));
}

// Every pixel of the target becomes the mean of the source's window of
// half-width h: running column sums over the rows of the window, and a
// running sum of those along the row. O(1) per pixel whatever h.
static void box_mean(const bitmap *source, bitmap *target, int64_t h, progress_t *progress) {
    const int xsize = bitmap_xsize(source), ysize = bitmap_ysize(source), channels = bitmap_channels(source);
    std::vector<uint32_t> column(size_t(xsize) * 3, 0);
    auto add_row = [&](int y, int sign) {
        const uint8_t *p = fx_row(source, y);
        uint32_t *c = column.data();
        for (int x = 0; x < xsize; x++, p += channels, c += 3)
            for (int k = 0; k < 3; k++)
                c[k] += uint32_t(sign * p[k]);
    };
    const int first_rows = int(std::min<int64_t>(h, ysize - 1));
    for (int y = 0; y <= first_rows; y++)
        add_row(y, 1);
    for (int y = 0; y < ysize; y++) {
        progress_add(progress, y, ysize);
        if (y > 0) {
            if (y + h < ysize) add_row(int(y + h), 1);
            if (y - 1 - h >= 0) add_row(int(y - 1 - h), -1);
        }
        int top, bottom;
        clip_window(y, h, ysize, top, bottom);
        const int64_t rows = bottom - top + 1;
        int64_t sum[3] = {0, 0, 0};
        const int first_columns = int(std::min<int64_t>(h, xsize - 1));
        for (int x = 0; x <= first_columns; x++)
            for (int k = 0; k < 3; k++)
                sum[k] += column[size_t(x) * 3 + size_t(k)];
        uint8_t *out = fx_row(target, y);
        for (int x = 0; x < xsize; x++, out += channels) {
            if (x > 0) {
                if (x + h < xsize)
                    for (int k = 0; k < 3; k++)
                        sum[k] += column[size_t(x + h) * 3 + size_t(k)];
                if (x - 1 - h >= 0)
                    for (int k = 0; k < 3; k++)
                        sum[k] -= column[size_t(x - 1 - h) * 3 + size_t(k)];
            }
            int left, right;
            clip_window(x, h, xsize, left, right);
            const int64_t count = rows * (right - left + 1);
            for (int k = 0; k < 3; k++)
                out[k] = uint8_t(sum[k] / count);
        }
    }
}

// ---------------------------------------------------------------------------
// "blur.gaussian": despite its name the mean of the (size / 2 * 2 + 1)-square.
namespace gaussian_blur {

static const char *source_ident = "bitmapfx::blur.gaussian";
static struct { int32_t size = 4; } data;

static bitmapfx_param_t param_list[] = {
    bitmapfx_source_param,
    bitmapfx_target_param,
    FX_PARAM("size", "kernel size", DTYPE_INT, data.size),
    bitmapfx_param_end,
};

static int run_effect(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    const int kernel = data.size / 2;
    xverify_always(kernel > 0);
    fx_frame_t frame = fx_frame_begin(self);
    box_mean(frame.source, frame.target, kernel, frame.progress);
    return fx_frame_end(frame);
}

static const bitmapfx_proc_t proc_list[] = {{"fx", fx_help, run_effect}, {nullptr, nullptr, nullptr}};
static bitmapfx_driver_t driver = {
    nullptr,
    0,
    "blur.gaussian",
    "./src/gfx/2d/bitmap/effects/gblur",
    "$path.presets$/gaussian-blur.preset",
    "gaussian blur with variable kernel size",
    supported,
    param_list,
    proc_list,
};

} // namespace gaussian_blur

bitmapfx_driver_t *bitmapfx_drv_gblur = &gaussian_blur::driver;

// ---------------------------------------------------------------------------
// "blur.random": every pixel draws its own half-width from kernel_min to
// kernel_max - 1 (0 leaves it); the means come from a summed-area table.
namespace random_blur {

static const char *source_ident = "bitmapfx::blur.random";
static struct {
    int32_t kernel_min = 1;
    int32_t kernel_max = 6;
} data;

static bitmapfx_param_t param_list[] = {
    fx_source_param_fx,
    fx_target_param_fx,
    FX_PARAM("kernel_min", "minimum random kernel value", DTYPE_INT, data.kernel_min),
    FX_PARAM("kernel_max", "maximum random kernel value", DTYPE_INT, data.kernel_max),
    bitmapfx_param_end,
};

static int run_effect(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    xverify_always(data.kernel_min > -1);
    xverify_always(data.kernel_max > -1);
    xverify_always(data.kernel_max > data.kernel_min);
    fx_frame_t frame = fx_frame_begin(self);
    const bitmap *source = frame.source;
    const int xsize = bitmap_xsize(source), ysize = bitmap_ysize(source), channels = bitmap_channels(source);
    // table[(y * (xsize + 1) + x) * 3 + k]: the sum of channel k over the
    // pixels above and left of (x, y), exclusive.
    const size_t width = size_t(xsize) + 1;
    std::vector<int64_t> table(width * (size_t(ysize) + 1) * 3, 0);
    for (int y = 0; y < ysize; y++) {
        const uint8_t *p = fx_row(source, y);
        int64_t line[3] = {0, 0, 0};
        int64_t *above = &table[size_t(y) * width * 3], *here = above + width * 3;
        for (int x = 0; x < xsize; x++, p += channels)
            for (int k = 0; k < 3; k++) {
                line[k] += p[k];
                here[size_t(x + 1) * 3 + size_t(k)] = above[size_t(x + 1) * 3 + size_t(k)] + line[k];
            }
    }
    for (int y = 0; y < ysize; y++) {
        progress_add(frame.progress, y, ysize);
        uint8_t *out = fx_row(frame.target, y);
        for (int x = 0; x < xsize; x++, out += channels) {
            const int r = xrand_mm(data.kernel_min, data.kernel_max);
            if (r == 0) continue;
            int left, right, top, bottom;
            clip_window(x, r, xsize, left, right);
            clip_window(y, r, ysize, top, bottom);
            const int64_t count = int64_t(right - left + 1) * (bottom - top + 1);
            const int64_t *t0 = &table[size_t(top) * width * 3], *t1 = &table[size_t(bottom + 1) * width * 3];
            const size_t l = size_t(left) * 3, rr = size_t(right + 1) * 3;
            for (int k = 0; k < 3; k++) {
                const int64_t sum =
                    t1[rr + size_t(k)] - t1[l + size_t(k)] - t0[rr + size_t(k)] + t0[l + size_t(k)];
                out[k] = uint8_t(sum / count);
            }
        }
    }
    return fx_frame_end(frame);
}

static int run_rand(bitmapfx_driver_t *) {
    DEBFUNC_ENTER();
    data.kernel_min = xrand_mm(0, 10);
    data.kernel_max = xrand_mm(data.kernel_min + 1, 2 * data.kernel_min + 2);
    return 1;
}

static const bitmapfx_proc_t proc_list[] = {
    {"fx", fx_help, run_effect}, {"rand", rand_help, run_rand}, {nullptr, nullptr, nullptr}};
static bitmapfx_driver_t driver = {
    nullptr,
    0,
    "blur.random",
    "./src/gfx/2d/bitmap/effects/randblur",
    "$path.presets$/random-blur.preset",
    "gaussian blur with random kernel size",
    supported,
    param_list,
    proc_list,
};

} // namespace random_blur

bitmapfx_driver_t *bitmapfx_drv_randblur = &random_blur::driver;

// ---------------------------------------------------------------------------
// The motion blurs share "shift" and "angle" and their "rand".

// The settings of the linear and zoom blurs (an integer angle), their
// parameter rows and their "rand".
struct shift_angle_t {
    int32_t shift = 10;
    int32_t angle = 180;
};
#define SHIFT_ANGLE_PARAMS(settings)                                                                         \
    fx_source_param_fx, fx_target_param_fx, FX_PARAM("shift", "blur shifting", DTYPE_INT, settings.shift),   \
        FX_PARAM("angle", "angle of blur", DTYPE_INT, settings.angle), bitmapfx_param_end

template <shift_angle_t &settings> static int rand_shift_angle(bitmapfx_driver_t *) {
    DEBFUNC_ENTER();
    settings.shift = xrand_mm(0, 180);
    settings.angle = xrand_mm(-360, 360);
    return 1;
}

// Every pixel takes up to |shift| samples: a shift of 512 on a 1024 x 768
// picture takes about two seconds in the radial blur, the dearest of the three.
constexpr int32_t SHIFT_MAX = 512;

// |shift| without overflow for the most negative value.
static inline int64_t shift_length(int32_t shift) {
    return std::abs(int64_t(shift));
}

// "motion-blur.linear": every byte (channel 3 included) becomes the mean of
// the same byte at the pixels met walking from the pixel towards the angle,
// one whole pixel per step with Bresenham's integer line, up to |shift| steps
// and stopping at the picture's edge; the pixel itself is not a sample.
namespace linear_motion_blur {

static const char *source_ident = "bitmapfx::motion-blur.linear";
static shift_angle_t data;

static bitmapfx_param_t param_list[] = {SHIFT_ANGLE_PARAMS(data)};

static int run_effect(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    FX_BOUND_MAGNITUDE(self->name, "shift", data.shift, SHIFT_MAX);
    fx_frame_t frame = fx_frame_begin(self);
    const bitmap *source = frame.source;
    const int xsize = bitmap_xsize(source), ysize = bitmap_ysize(source), channels = bitmap_channels(source);
    const int64_t n = shift_length(data.shift);
    const double a = degrees_to_radians(data.angle);
    const int dx = xmath_to_int(cos(a) * double(n)), dy = xmath_to_int(sin(a) * double(n));
    if (dx == 0 && dy == 0) return fx_frame_end(frame);

    // The path's offsets. Every step moves the major axis by one pixel, so
    // after max(xsize, ysize) steps it has left the picture from anywhere.
    const int64_t steps = std::min<int64_t>(n, std::max(xsize, ysize));
    std::vector<int> ox(size_t(steps) + 1), oy(size_t(steps) + 1);
    const bool x_major = std::abs(int64_t(dx)) >= std::abs(int64_t(dy));
    const int64_t major = x_major ? std::abs(int64_t(dx)) : std::abs(int64_t(dy));
    const int64_t minor = x_major ? std::abs(int64_t(dy)) : std::abs(int64_t(dx));
    const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    int64_t error = 2 * minor - major;
    int px = 0, py = 0;
    for (int64_t i = 1; i <= steps; i++) {
        while (error >= 0) {
            (x_major ? py : px) += x_major ? sy : sx;
            error -= 2 * major;
        }
        (x_major ? px : py) += x_major ? sx : sy;
        error += 2 * minor;
        ox[size_t(i)] = px;
        oy[size_t(i)] = py;
    }
    // How many leading steps stay inside, by column and by row: the path is
    // monotone on each axis, so a pixel's count is the smaller of the two.
    auto leading = [&](const std::vector<int> &offset, int position, int size) {
        int64_t k = 0;
        while (k < steps && position + offset[size_t(k + 1)] >= 0 && position + offset[size_t(k + 1)] < size)
            k++;
        return int(k);
    };
    std::vector<int> kx(static_cast<size_t>(xsize)), ky(static_cast<size_t>(ysize));
    for (int x = 0; x < xsize; x++)
        kx[size_t(x)] = leading(ox, x, xsize);
    for (int y = 0; y < ysize; y++)
        ky[size_t(y)] = leading(oy, y, ysize);
    std::vector<ptrdiff_t> offset(size_t(steps) + 1);
    const int stride = bitmap_rowstride(source);
    for (size_t i = 1; i < offset.size(); i++)
        offset[i] = ptrdiff_t(oy[i]) * stride + ptrdiff_t(ox[i]) * channels;

    for (int y = 0; y < ysize; y++) {
        progress_add(frame.progress, y, ysize);
        const uint8_t *row = fx_row(source, y);
        uint8_t *out = fx_row(frame.target, y);
        for (int x = 0; x < xsize; x++) {
            const int k = std::min(kx[size_t(x)], ky[size_t(y)]);
            if (k == 0) continue;
            const uint8_t *p = row + x * channels;
            for (int c = 0; c < channels; c++) {
                int sum = 0;
                for (int i = 1; i <= k; i++)
                    sum += p[offset[size_t(i)] + c];
                out[x * channels + c] = uint8_t(sum / k);
            }
        }
    }
    return fx_frame_end(frame);
}

static const bitmapfx_proc_t proc_list[] = {
    {"fx", fx_help, run_effect}, {"rand", rand_help, rand_shift_angle<data>}, {nullptr, nullptr, nullptr}};
static bitmapfx_driver_t driver = {
    nullptr,
    0,
    "motion-blur.linear",
    "./src/gfx/2d/bitmap/effects/lmotblur",
    "$path.presets$/linear-motion-blur.preset",
    "linear motion blurring",
    supported,
    param_list,
    proc_list,
};

} // namespace linear_motion_blur

bitmapfx_driver_t *bitmapfx_drv_lmblur = &linear_motion_blur::driver;

// The per-channel mean of the samples that sample(k, &x, &y) names for
// k = 0, 1, ... up to n, stopping at the first one outside the picture.
// Sample 0 is always the pixel itself, so the mean has at least one term.
template <typename Sample> static void gather_means(fx_frame_t &frame, int64_t n, Sample sample) {
    const bitmap *source = frame.source;
    const int xsize = bitmap_xsize(source), ysize = bitmap_ysize(source), channels = bitmap_channels(source);
    for (int y = 0; y < ysize; y++) {
        progress_add(frame.progress, y, ysize);
        uint8_t *out = fx_row(frame.target, y);
        for (int x = 0; x < xsize; x++, out += channels) {
            int64_t sum[3] = {0, 0, 0}, count = 0;
            for (int64_t k = 0; k < n; k++) {
                int sx, sy;
                sample(k, x, y, sx, sy);
                if (sx < 0 || sx >= xsize || sy < 0 || sy >= ysize) break;
                const uint8_t *p = fx_row(source, sy) + sx * channels;
                sum[0] += p[0], sum[1] += p[1], sum[2] += p[2];
                count++;
            }
            if (count == 0) continue;
            for (int c = 0; c < 3; c++)
                out[c] = uint8_t(sum[c] / count);
        }
    }
}

// "motion-blur.radial": the mean of the pixel turned about the picture's
// centre by angle x k / n degrees for k = 0 .. n - 1.
namespace radial_motion_blur {

static const char *source_ident = "bitmapfx::motion-blur.radial";
static struct {
    int32_t shift = 10;
    double angle = 180.0;
} data;

static bitmapfx_param_t param_list[] = {
    fx_source_param_fx,
    fx_target_param_fx,
    FX_PARAM("shift", "blur shifting", DTYPE_INT, data.shift),
    FX_PARAM("angle", "angle of blur", DTYPE_DOUBLE, data.angle),
    bitmapfx_param_end,
};

static int run_effect(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    const int32_t shift = data.shift;
    xverify_always(shift > 0);
    FX_BOUND(self->name, "shift", shift, SHIFT_MAX);
    fx_frame_t frame = fx_frame_begin(self);
    const int64_t n = shift_length(shift);
    // Through the memory layer: a huge shift ends the run with its
    // out-of-memory error instead of an exception.
    double *cosines = static_cast<double *>(xmalloc(size_t(n) * sizeof(double)));
    double *sines = static_cast<double *>(xmalloc(size_t(n) * sizeof(double)));
    for (int64_t k = 0; k < n; k++) {
        const double t = degrees_to_radians(data.angle * double(k) / double(n));
        cosines[size_t(k)] = cos(t);
        sines[size_t(k)] = sin(t);
    }
    const int cx = bitmap_xsize(frame.source) / 2, cy = bitmap_ysize(frame.source) / 2;
    gather_means(frame, n, [&](int64_t k, int x, int y, int &sx, int &sy) {
        const double c = cosines[size_t(k)], s = sines[size_t(k)];
        sx = xmath_to_int(double(x - cx) * c - double(y - cy) * s + cx);
        sy = xmath_to_int(double(x - cx) * s + cy + double(y - cy) * c);
    });
    xfree(cosines);
    xfree(sines);
    return fx_frame_end(frame);
}

static int run_rand(bitmapfx_driver_t *) {
    DEBFUNC_ENTER();
    // "fx" refuses a shift of 0; a shift of 1 gives the image it would stand
    // for (each pixel's one sample is itself), so a drawn 0 never ends a run.
    data.shift = std::max(1, xrand_mm(0, 180));
    data.angle = xrand_fmm(-360, 360);
    return 1;
}

static const bitmapfx_proc_t proc_list[] = {
    {"fx", fx_help, run_effect}, {"rand", rand_help, run_rand}, {nullptr, nullptr, nullptr}};
static bitmapfx_driver_t driver = {
    nullptr,
    0,
    "motion-blur.radial",
    "./src/gfx/2d/bitmap/effects/rmotblur",
    "$path.presets$/radial-motion-blur.preset",
    "radial motion blurring",
    supported,
    param_list,
    proc_list,
};

} // namespace radial_motion_blur

bitmapfx_driver_t *bitmapfx_drv_rmblur = &radial_motion_blur::driver;

// "motion-blur.zoom": the mean of the pixels met scaling the pixel's offset
// from the centre by 1, 1.01, 1.02, ...; "angle" does not take part.
namespace zoom_motion_blur {

static const char *source_ident = "bitmapfx::motion-blur.zoom";
static shift_angle_t data;

static bitmapfx_param_t param_list[] = {SHIFT_ANGLE_PARAMS(data)};

static int run_effect(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    FX_BOUND_MAGNITUDE(self->name, "shift", data.shift, SHIFT_MAX);
    fx_frame_t frame = fx_frame_begin(self);
    const int cx = bitmap_xsize(frame.source) / 2, cy = bitmap_ysize(frame.source) / 2;
    // A shift of 0 takes no sample: the pixel keeps its value.
    gather_means(frame, shift_length(data.shift), [&](int64_t k, int x, int y, int &sx, int &sy) {
        const double s = 1.0 + 0.01 * double(k);
        sx = xmath_to_int(cx + double(x - cx) * s);
        sy = xmath_to_int(cy + double(y - cy) * s);
    });
    return fx_frame_end(frame);
}

static const bitmapfx_proc_t proc_list[] = {
    {"fx", fx_help, run_effect}, {"rand", rand_help, rand_shift_angle<data>}, {nullptr, nullptr, nullptr}};
static bitmapfx_driver_t driver = {
    nullptr,
    0,
    "motion-blur.zoom",
    "./src/gfx/2d/bitmap/effects/zmotblur",
    "$path.presets$/zoom-motion-blur.preset",
    "zooming motion blurring",
    supported,
    param_list,
    proc_list,
};

} // namespace zoom_motion_blur

bitmapfx_driver_t *bitmapfx_drv_zmblur = &zoom_motion_blur::driver;

// ---------------------------------------------------------------------------
// "emboss": the fast bump-map embossing. The bump map's first byte is a
// height; its gradient and a fixed normal component give a surface normal,
// whose dot product with the light makes a shade that scales every byte of
// the pixel. Without a given bump map, "init" makes one with "plasma.standard"
// and "deinit" frees it again.
namespace emboss {

static const char *source_ident = "bitmapfx::emboss";
static const char *const creator = "plasma.standard";
static struct {
    double azimuth = 30.0;
    double elevation = 30.0;
    int32_t width45 = 3;
    int32_t rbump = 0; // the bump map was generated by "init"
} data;

static bitmapfx_param_t param_list[] = {
    fx_source_param_fx,
    fx_target_param_fx,
    {"bump_bitmap", nullptr, nullptr, BITMAPFX_CLEANUP | BITMAPFX_SOURCE, DTYPE_BITMAP, BITMAPFX_BITMAP_SIZE,
     nullptr, 0},
    FX_PARAM("azimuth", "azimuth", DTYPE_DOUBLE, data.azimuth),
    FX_PARAM("elevation", "elevation", DTYPE_DOUBLE, data.elevation),
    FX_PARAM("width45", "width45", DTYPE_INT, data.width45),
    {"bump_generate", nullptr, nullptr, BITMAPFX_INTERNAL, DTYPE_BOOL, sizeof data.rbump, &data.rbump, 0},
    bitmapfx_param_end,
};

static int run_init(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    if (bitmapfx_talk_raw(self, "bump_bitmap", nullptr)) return 1;
    xverify(data.rbump == false);
    bitmapfx_driver_t *plasma = bitmapfx_find_driver(creator);
    if (!plasma) XERROR("failed to find '%s' driver needed by '%s'", creator, self->name);
    data.rbump = true;
    const bitmap *source = static_cast<const bitmap *>(bitmapfx_talk(self, "source_bitmap", nullptr));
    bitmapfx_talk(self, "bump_bitmap", bitmapfx_simple(plasma, source));
    return 1;
}

static int run_deinit(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    if (!data.rbump) return 1;
    data.rbump = false;
    bitmap *bump = static_cast<bitmap *>(bitmapfx_talk_raw(self, "bump_bitmap", nullptr));
    if (bump) bitmap_kill(bump);
    clear_parameters(self, "bump_bitmap");
    return 1;
}

static int run_effect(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t frame = fx_frame_open(self);
    const bitmap *source = frame.source;
    const bitmap *bump = static_cast<const bitmap *>(bitmapfx_talk_raw(self, "bump_bitmap", nullptr));
    if (!bump || !bitmap_compare(bump, source, 0)) return fx_frame_refuse(frame);
    xverify_always(data.width45 > 0);
    frame.target = bitmap_dup(source);
    const double az = degrees_to_radians(data.azimuth), el = degrees_to_radians(data.elevation);
    const int lx = xmath_to_int(cos(az) * cos(el) * 255.9);
    const int ly = xmath_to_int(sin(az) * cos(el) * 255.9);
    const int lz = xmath_to_int(sin(el) * 255.9);
    const int nz = 1530 / data.width45;
    const int64_t nz2 = int64_t(nz) * nz, background = int64_t(lz) * nz;

    const int xsize = bitmap_xsize(source), ysize = bitmap_ysize(source), channels = bitmap_channels(source);
    const int bump_channels = bitmap_channels(bump);
    for (int y = 1; y < ysize - 1; y++) {
        progress_add(frame.progress, y, ysize - 1);
        const uint8_t *b0 = fx_row(bump, y - 1), *b1 = fx_row(bump, y), *b2 = fx_row(bump, y + 1);
        const uint8_t *in = fx_row(source, y);
        uint8_t *out = fx_row(frame.target, y);
        for (int x = 1; x < xsize - 1; x++) {
            const int l = (x - 1) * bump_channels, c = x * bump_channels, r = (x + 1) * bump_channels;
            const int nx = b0[l] + b1[l] + b2[l] - b0[r] - b1[r] - b2[r];
            const int ny = b2[l] + b2[c] + b2[r] - b0[l] - b0[c] - b0[r];
            uint8_t shade;
            if (nx == 0 && ny == 0) {
                shade = uint8_t(lz);
            } else {
                const int64_t d = background + int64_t(lx) * nx + int64_t(ly) * ny;
                shade = d < 0 ? 0
                              : uint8_t(xmath_to_int(
                                    double(d) / sqrt(double(int64_t(nx) * nx + int64_t(ny) * ny + nz2))));
            }
            for (int k = 0; k < channels; k++)
                out[x * channels + k] = uint8_t((shade * in[x * channels + k]) >> 8);
        }
    }
    return fx_frame_end(frame);
}

static int run_rand(bitmapfx_driver_t *) {
    DEBFUNC_ENTER();
    data.azimuth = xrand_fmm(1, 90);
    data.elevation = xrand_fmm(1, 90);
    data.width45 = xrand_mm(1, 12);
    return 1;
}

static const bitmapfx_proc_t proc_list[] = {
    {"init", "initialize default bump map", run_init},
    {"deinit", "de-initialize default bump map", run_deinit},
    {"fx", fx_help, run_effect},
    {"rand", rand_help, run_rand},
    {nullptr, nullptr, nullptr},
};
static bitmapfx_driver_t driver = {
    nullptr,
    0,
    "emboss",
    "./src/gfx/2d/bitmap/effects/emboss",
    "$path.presets$/emboss.preset",
    "fast embossing",
    supported,
    param_list,
    proc_list,
};

} // namespace emboss

bitmapfx_driver_t *bitmapfx_drv_emboss = &emboss::driver;
