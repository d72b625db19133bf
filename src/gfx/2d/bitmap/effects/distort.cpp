// The distortions: "polar" (rectangular to polar coordinates), "wave"
// (concentric waves), "whirl" (a twist fading towards the rim) and "illusion"
// (rotated copies in sectors, darkened outwards). Each target pixel is read
// from a computed position of the source: the first three by bilinear
// sampling of every channel (neighbours outside the source count 0), the
// last from one clamped pixel. Pixels an effect does not write keep the copy.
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
#include <vector>

namespace {

// The fractional part as fmod (X, 1) gives it: exact, with the sign of X.
inline double fraction(double X) {
    // For X = -2.25, trunc gives -2 and the result is -0.25; for 2.25 it is 0.25. The result lies
    // in (-1, 1) and carries the sign of X.
    return X - std::trunc(X);
}

// Bilinear sample at (X, Y) with the fractions taken unchanged.
inline void sample(const bitmap *source, int channels, double X, double Y, uint8_t *out) {
    fx_bilinear(source, channels, xmath_to_int(X), xmath_to_int(Y), fraction(X), fraction(Y), out);
}

// Aspect factors that make an ellipse of the image's proportions a circle.
void aspect(int xsize, int ysize, double &sx, double &sy) {
    // For a 200 x 100 image, cx = 100 and cy = 50, so sx = 1 and sy = 2. Vertical offsets are
    // doubled and the inscribed ellipse becomes a circle of radius 100. A square image gets 1 and
    // 1.
    const double cx = xsize / 2.0, cy = ysize / 2.0;
    sx = cx < cy ? cy / cx : 1.0;
    sy = cx > cy ? cx / cy : 1.0;
}

// Values that depend only on a pixel's distance from the image centre along
// each axis, computed once per quadrant: the mirrored columns x and
// xsize - 1 - x (and rows likewise) lie exactly as far from a centre at
// (size - 1) / 2, so the four pixels share one value bit for bit.
template <typename T> struct quadrant_table_t {
    // xhalf and yhalf are the stored columns and rows of one quadrant. xsize and ysize are kept so
    // that row() and column() can fold indices from the far half.
    int xhalf, yhalf, xsize, ysize;
    std::vector<T> values;

    template <typename F> quadrant_table_t(int xsize_, int ysize_, F compute) : xsize(xsize_), ysize(ysize_) {
        // Rounding up keeps the middle column of an odd width: xsize = 5 gives xhalf = 3 (columns
        // 0 to 2), and xsize = 4 gives 2.
        xhalf = (xsize + 1) / 2;
        yhalf = (ysize + 1) / 2;
        values.resize(static_cast<size_t>(xhalf) * static_cast<size_t>(yhalf));
        for (int y = 0; y < yhalf; y++)
            for (int x = 0; x < xhalf; x++)
                values[static_cast<size_t>(y) * static_cast<size_t>(xhalf) + static_cast<size_t>(x)] =
                    compute(x, y);
    }

    // The row of values for image row y, indexed by column through at().
    const T *row(int y) const {
        // y must lie in [0, ysize). Row ysize - 1 folds to stored row 0, and with ysize = 5, row 3
        // folds to row 1.
        const int j = std::min(y, ysize - 1 - y);
        return values.data() + static_cast<size_t>(j) * static_cast<size_t>(xhalf);
    }
    // Columns fold the same way: with xsize = 4, column 3 reads entry 0 and column 2 reads entry
    // 1.
    int column(int x) const { return std::min(x, xsize - 1 - x); }
};

} // namespace

namespace polar {

[[maybe_unused]] static const char *source_ident = "bitmapfx::polar";

static const char effect_name[] = "polar";
static const char effect_file[] = "./src/gfx/2d/bitmap/effects/polar";
static const char effect_preset[] = "$path.presets$/polar.preset";
static const char effect_comment[] = "transform an image from rectangular to polar coordinates";

// inverse chooses whether the radius runs down or up the source rows, and backward mirrors the
// angle across the columns. circle is a percentage, and angle is a turn in degrees.
static struct {
    int32_t inverse, backward, circle;
    double angle;
} data = {1, 0, 100, 0.0};

static bitmapfx_param_t param_list[] = {
    fx_source_param_fx,
    fx_target_param_fx,
    FX_PARAM("inverse", "inverse coordinated", DTYPE_BOOL, data.inverse),
    FX_PARAM("backward", "backward tranformation", DTYPE_BOOL, data.backward),
    FX_PARAM("circle", "polar size", DTYPE_INT, data.circle),
    FX_PARAM("angle", "polar angle", DTYPE_DOUBLE, data.angle),
    bitmapfx_param_end,
};

// The arctangent of a quotient first clamped to [-1, 1].
static double clamped_atan(double q) {
    return xatan(std::clamp(q, -1.0, 1.0));
}

// For each target pixel it finds an angle phi around the centre and the distance r. It scales r by
// the distance rmax to the border along the same ray, then samples the source at column phi and
// row r / rmax.
static int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t frame = fx_frame_begin(self);
    const int xsize = frame.xsize, ysize = frame.ysize;
    const double cx = xsize / 2.0, cy = ysize / 2.0;
    const double ratio = static_cast<double>(ysize) / xsize;
    // The inscribed circle's radius, which rmax is pulled towards as data.circle grows.
    const double t = std::min(cx, cy);
    const double turn = data.angle / 180 * M_PI;
    // data.circle = 100 gives 0 here and rmax = t, so the pixel lies on a circle. data.circle = 0
    // gives 100 and leaves rmax at the border distance.
    const double circle = 100 - static_cast<double>(data.circle);
    for (int y = 0; y < ysize; y++) {
        progress_add(frame.progress, y, ysize);
        uint8_t *p = fx_pixel(frame.target, 0, y, frame.channels);
        const double ey = y - cy;
        for (int x = 0; x < xsize; x++, p += frame.channels) {
            double phi, r;
            // The split is at x > cx - 1. For xsize = 5 (cx = 2.5), columns 2 to 4 take the
            // right-hand branch; for xsize = 4, columns 2 and 3 do.
            if (x > cx - 1) {
                const double dx = x - cx;
                // Straight above the centre phi is 0, to the right on the centre row pi / 2,
                // straight below pi, and to the left 3 pi / 2. The branches order the quadrants
                // clockwise.
                if (y > cy)
                    phi = M_PI - clamped_atan(dx / ey);
                else if (y < cy)
                    phi = clamped_atan(dx / (cy - y));
                else
                    phi = M_PI / 2;
                r = y == cy ? dx : xsqrt(dx * dx + ey * ey);
            } else {
                const double ex = cx - x;
                if (y < cy)
                    phi = 2 * M_PI - clamped_atan(ex / (cy - y));
                else if (y > cy)
                    phi = M_PI + clamped_atan(ex / ey);
                else
                    phi = 3 * M_PI / 2;
                r = y == cy ? ex : xsqrt(ex * ex + ey * ey);
            }
            // The column x == cx gets slope 0 and is treated as a ray straight up or down, with
            // xmax = 0 and ymax = cy.
            const double m = x == cx ? 0.0 : std::fabs(ey / (x - cx));
            double xmax, ymax;
            // ratio decides whether the ray leaves through a side edge or through the top or
            // bottom. Take a 200 x 100 image (cx = 100, cy = 50, ratio = 0.5): pixel (150, 10)
            // gives m = 40 / 50 = 0.8 > ratio. The ray meets the top edge at xmax = 62.5, ymax =
            // 50, and rmax is about 80.04.
            if (m <= ratio) {
                xmax = x == cx ? 0.0 : cx;
                ymax = x == cx ? cy : m * cx;
            } else {
                xmax = cy / m;
                ymax = cy;
            }
            double rmax = xsqrt(xmax * xmax + ymax * ymax);
            rmax = t + (rmax - t) / 100 * circle;
            phi = xfmod(phi + turn, 2 * M_PI);
            // phi from 0 to 2 pi spans columns 0 to xsize - 1, so phi = pi lands on (xsize - 1) /
            // 2. backward mirrors this mapping.
            const double X =
                data.backward ? (xsize - 1) - phi * (xsize - 1) / (2 * M_PI) : phi * (xsize - 1) / (2 * M_PI);
            // With inverse set, r = 0 maps to row 0 and r = rmax to row ysize. Without it the two
            // ends swap.
            const double Y = data.inverse ? r * ysize / rmax : ysize - r * ysize / rmax;
            sample(frame.source, frame.channels, X, Y, p);
        }
    }
    fx_frame_end(frame);
    return 1;
}

// Draws new values for all four parameters in the shared data, which the next call of fx reads.
static int rand(bitmapfx_driver_t *) {
    DEBFUNC_ENTER();
    data.inverse = xrand_bool();
    data.backward = xrand_bool();
    data.circle = xrand_mm(1, 100);
    data.angle = xrand_fmm(1, 360);
    return 1;
}

static const bitmapfx_proc_t proc_list[] = {
    fx_proc_run(fx),
    fx_proc_rand(rand),
    fx_proc_end,
};

// Binds the names, preset path and comment, fx_true_colour, the parameters and the procedures into
// the driver exported below.
static bitmapfx_driver_t driver = fx_driver({effect_name, effect_file, effect_preset, effect_comment},
                                            fx_true_colour, param_list, proc_list);

} // namespace polar

bitmapfx_driver_t *bitmapfx_drv_polar = &polar::driver;

namespace wave {

[[maybe_unused]] static const char *source_ident = "bitmapfx::wave";

static const char effect_name[] = "wave";
static const char effect_file[] = "./src/gfx/2d/bitmap/effects/wave";
static const char effect_preset[] = "$path.presets$/wave.preset";
static const char effect_comment[] = "generate waves in image";

static struct {
    double amplitude, wavelen, phase;
    int32_t smear, reflective;
} data = {2.0, 40.0, 2.0943951023931953, 1, 1};

static bitmapfx_param_t param_list[] = {
    fx_source_param_fx,
    fx_target_param_fx,
    FX_PARAM("amplitude", "amplitude of wave", DTYPE_DOUBLE, data.amplitude),
    FX_PARAM("wavelen", "length of wave", DTYPE_DOUBLE, data.wavelen),
    FX_PARAM("phase", "phase of wave", DTYPE_DOUBLE, data.phase),
    FX_PARAM("smear", "smear wave", DTYPE_BOOL, data.smear),
    FX_PARAM("reflective", "reflective wave", DTYPE_BOOL, data.reflective),
    bitmapfx_param_end,
};

// The fractional part with 1 added to a negative one.
static double positive_fraction(double X) {
    // -2.25 gives -0.25 and then 0.75, while 2.25 gives 0.25. The result lies in [0, 1).
    const double f = fraction(X);
    return f < 0 ? f + 1 : f;
}

static int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    const double wavelen = data.wavelen;
    // Checked before the frame is begun, since wavelen divides the distance inside the table
    // below.
    xverify_always(wavelen > 0.0);
    fx_frame_t frame = fx_frame_begin(self);
    const int xsize = frame.xsize, ysize = frame.ysize;
    // The centre sits at (size - 1) / 2, where mirrored pixels lie equally far. The quadrant table
    // therefore serves all four quadrants.
    const double hx = (xsize - 1) / 2.0, hy = (ysize - 1) / 2.0;
    double sx, sy;
    aspect(xsize, ysize, sx, sy);
    const bool reflective = data.reflective;
    // The wave's displacement at each distance from the centre.
    const quadrant_table_t<double> amount(xsize, ysize, [&](int x, int y) {
        const double dx = (x - hx) * sx, dy = (y - hy) * sy;
        const double d = xsqrt(dx * dx + dy * dy);
        const double wave = xsin(2 * M_PI * d / wavelen + data.phase);
        return data.amplitude * (reflective ? std::fabs(wave) : wave);
    });
    for (int y = 0; y < ysize; y++) {
        progress_add(frame.progress, y, ysize);
        uint8_t *p = fx_pixel(frame.target, 0, y, frame.channels);
        const double dy = (y - hy) * sy;
        const double *row = amount.row(y);
        for (int x = 0; x < xsize; x++, p += frame.channels) {
            const double dx = (x - hx) * sx;
            const double a = row[amount.column(x)];
            double X, Y;
            // Reflective mode scales the pixel's offset from the centre by a, so a = 2 reads the
            // source twice as far out. Otherwise a is added to both scaled offsets, which shifts
            // the read position diagonally.
            if (reflective) {
                X = hx + dx * a / sx;
                Y = hy + dy * a / sy;
            } else {
                X = hx + (dx + a) / sx;
                Y = hy + (dy + a) / sy;
            }
            int64_t xi = xmath_to_int(X), yi = xmath_to_int(Y);
            // Smear clamps the integer position into [0, size - 2], so every pixel reads the
            // source and the neighbour at +1 still exists. Without smear, positions outside the
            // source leave the copied pixel unchanged.
            if (data.smear) {
                xi = std::max<int64_t>(0, std::min<int64_t>(xi, xsize - 2));
                yi = std::max<int64_t>(0, std::min<int64_t>(yi, ysize - 2));
            }
            if (xi < 0 || yi < 0 || xi >= xsize || yi >= ysize) continue;
            fx_bilinear(frame.source, frame.channels, xi, yi, positive_fraction(X), positive_fraction(Y), p);
        }
    }
    fx_frame_end(frame);
    return 1;
}

static int rand(bitmapfx_driver_t *) {
    DEBFUNC_ENTER();
    data.amplitude = xrand_fmm(1, 24);
    data.wavelen = xrand_fmm(1, 60);
    data.phase = xrand_fmm(1, 100) * M_PI / 180;
    data.smear = xrand_bool();
    data.reflective = xrand_bool();
    return 1;
}

static const bitmapfx_proc_t proc_list[] = {
    fx_proc_run(fx),
    fx_proc_rand(rand),
    fx_proc_end,
};

static bitmapfx_driver_t driver = fx_driver({effect_name, effect_file, effect_preset, effect_comment},
                                            fx_true_colour, param_list, proc_list);

} // namespace wave

bitmapfx_driver_t *bitmapfx_drv_wave = &wave::driver;

namespace whirl {

[[maybe_unused]] static const char *source_ident = "bitmapfx::whirl";

static const char effect_name[] = "whirl";
static const char effect_file[] = "./src/gfx/2d/bitmap/effects/whirl";
static const char effect_preset[] = "$path.presets$/whirl.preset";
static const char effect_comment[] = "whirl image";

static struct { double angle; } data = {270.0};

static bitmapfx_param_t param_list[] = {
    fx_source_param_fx,
    fx_target_param_fx,
    FX_PARAM("angle", "whirl angle", DTYPE_DOUBLE, data.angle),
    bitmapfx_param_end,
};

static int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t frame = fx_frame_begin(self);
    const int xsize = frame.xsize, ysize = frame.ysize;
    const double hx = (xsize - 1) / 2.0, hy = (ysize - 1) / 2.0;
    double sx, sy;
    aspect(xsize, ysize, sx, sy);
    // Half the longer side. Once aspect() has scaled the shorter axis up, the inscribed ellipse is
    // a circle of this radius.
    const double radius = std::max(xsize / 2.0, ysize / 2.0);
    // An empty image would make radius 0, and the division by radius below would be meaningless.
    xverify_always(radius > 0.0);
    const double radius2 = radius * radius;
    const double w = data.angle * M_PI / 180;
    // The twist's sine and cosine at each distance from the centre, and
    // whether the pixel lies inside the ellipse.
    struct turn_t {
        double s, c;
        bool inside;
    };
    const quadrant_table_t<turn_t> turns(xsize, ysize, [&](int x, int y) {
        const double dx = (x - hx) * sx, dy = (y - hy) * sy;
        const double d2 = dx * dx + dy * dy;
        // Pixels on or beyond the circle get inside = false and are skipped in the loop, keeping
        // the copy.
        if (!(d2 < radius2)) return turn_t{0.0, 0.0, false};
        // f falls from 1 at the centre to 0 at the rim, and the twist w f² fades with it. An angle
        // of 270 at half the radius gives f = 0.5 and a twist of 67.5 degrees.
        const double f = 1 - xsqrt(d2) / radius;
        const double a = w * f * f;
        return turn_t{xsin(a), xcos(a), true};
    });
    for (int y = 0; y < ysize; y++) {
        progress_add(frame.progress, y, ysize);
        uint8_t *p = fx_pixel(frame.target, 0, y, frame.channels);
        const double dy = (y - hy) * sy;
        const turn_t *row = turns.row(y);
        for (int x = 0; x < xsize; x++, p += frame.channels) {
            const turn_t &t = row[turns.column(x)];
            if (!t.inside) continue;
            const double dx = (x - hx) * sx;
            // Rotates the scaled offset by the twist and divides the scale back out. The turn is
            // circular in the scaled space and elliptical in the image.
            const double X = hx + (dx * t.c - dy * t.s) / sx;
            const double Y = hy + (dx * t.s + dy * t.c) / sy;
            sample(frame.source, frame.channels, X, Y, p);
        }
    }
    fx_frame_end(frame);
    return 1;
}

static int rand(bitmapfx_driver_t *) {
    DEBFUNC_ENTER();
    data.angle = xrand_fmm(0, 360);
    return 1;
}

static const bitmapfx_proc_t proc_list[] = {
    fx_proc_run(fx),
    fx_proc_rand(rand),
    fx_proc_end,
};

static bitmapfx_driver_t driver = fx_driver({effect_name, effect_file, effect_preset, effect_comment},
                                            fx_true_colour, param_list, proc_list);

} // namespace whirl

bitmapfx_driver_t *bitmapfx_drv_whirl = &whirl::driver;

namespace illusion {

[[maybe_unused]] static const char *source_ident = "bitmapfx::illusion";

static const char effect_name[] = "illusion";
static const char effect_file[] = "./src/gfx/2d/bitmap/effects/illusion";
static const char effect_preset[] = "$path.presets$/illusion.preset";
static const char effect_comment[] = "circled illusion";

// divide is the number of sectors. scale divides the half-diagonal to give the shift distance.
static struct { int32_t divide, scale; } data = {128, 3};

static bitmapfx_param_t param_list[] = {
    bitmapfx_source_param,
    bitmapfx_target_param,
    FX_PARAM("divide", "division factor", DTYPE_INT, data.divide),
    FX_PARAM("scale", "scale factor", DTYPE_INT, data.scale),
    bitmapfx_param_end,
};

static int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    xverify_always(data.divide > 0);
    xverify_always(data.scale > 0);
    fx_frame_t frame = fx_frame_begin(self);
    const int xsize = frame.xsize, ysize = frame.ysize;
    // u and v are divided by half the diagonal, so r is 0 at the centre and 1 at the corners,
    // where the factor 1 - r reaches 0.
    const double h = xsqrt(static_cast<double>(xsize) * xsize + static_cast<double>(ysize) * ysize) / 2;
    // How far each pixel reads from, along its sector's direction.
    const double o = h / data.scale;
    const double divide = data.divide;
    for (int y = 0; y < ysize; y++) {
        progress_add(frame.progress, y, ysize);
        uint8_t *p = fx_pixel(frame.target, 0, y, frame.channels);
        const double v = (y - ysize / 2.0) / h;
        for (int x = 0; x < xsize; x++, p += frame.channels) {
            const double u = (x - xsize / 2.0) / h;
            // The sector's middle angle. With divide = 4, an angle of 0.3 gives 0.3 x 4 / (2 pi),
            // about 0.19, which floors to 0, so a = pi / 4. The exact centre has no angle and
            // takes 1 radian.
            const double a =
                (u != 0.0 || v != 0.0)
                    ? xfloor(xatan2(v, u) * divide / (2 * M_PI)) * 2 * M_PI / divide + M_PI / divide
                    : 1.0;
            const double r = xsqrt(u * u + v * v);
            // Steps back against the sector direction by o, clamped so that reads past the border
            // repeat the edge pixels.
            const int sx = std::clamp(xmath_to_int(x - xcos(a) * o), 0, xsize - 1);
            const int sy = std::clamp(xmath_to_int(y - xsin(a) * o), 0, ysize - 1);
            const uint8_t *from = fx_pixel(frame.source, sx, sy, frame.channels);
            // Only the first three channels are darkened by 1 - r. Any further channel keeps the
            // copy.
            for (int k = 0; k < 3; k++)
                p[k] = fx_clamp((1 - r) * from[k]);
        }
    }
    fx_frame_end(frame);
    return 1;
}

// Only the run procedure is listed; this effect has no randomiser.
static const bitmapfx_proc_t proc_list[] = {
    fx_proc_run(fx),
    fx_proc_end,
};

static bitmapfx_driver_t driver = fx_driver({effect_name, effect_file, effect_preset, effect_comment},
                                            fx_true_colour, param_list, proc_list);

} // namespace illusion

bitmapfx_driver_t *bitmapfx_drv_illusion = &illusion::driver;
