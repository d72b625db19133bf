// Drawing primitives: pixels, lines, rectangles, circles and ellipses in a
// bitmap of any depth, rectangle copies and per-pixel callbacks. Every pixel
// store goes through one depth switch; spans are cut to the bitmap before
// they are walked, which draws exactly what a pixel-by-pixel clip would. The
// shape walks keep their state in 64 bits so that no argument overflows them.
#include "gfx/2d/bitmap/draw.h"

#include "gfx/2d/bitmap/bitmap_internal.h"

#include "core/progress.h"

#include <algorithm>
#include <cstring>

static const char *source_ident = "bitmap::primitives";

// ---- Pixel stores ----------------------------------------------------------------

// Stores the low bytes of value at p in the layout of the depth; 15, 16 and 32
// bits are words read little-endian from memory, 24 bits the three low bytes.
static inline void store_pixel(const bitmap *bitmap, uint8_t *p, int value) {
    uint32_t v = static_cast<uint32_t>(value);
    switch (bitmap->bpp) {
    case 8:
        p[0] = static_cast<uint8_t>(v);
        break;
    case 15:
    case 16:
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        break;
    case 24:
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        break;
    case 32:
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        p[3] = static_cast<uint8_t>(v >> 24);
        break;
    default:
        xassert(0);
    }
}

static inline int load_pixel(const bitmap *bitmap, const uint8_t *p) {
    switch (bitmap->bpp) {
    case 8:
        return p[0];
    case 15:
    case 16:
        return p[0] | p[1] << 8;
    case 24:
        return p[0] | p[1] << 8 | p[2] << 16;
    case 32:
        return static_cast<int>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
    default:
        xassert(0);
    }
    return 0;
}

static inline int depth_bytes(const bitmap *bitmap) {
    return BITMAP_DEPTH_BYTES(bitmap->bpp);
}

static inline uint8_t *pixel_address(const bitmap *bitmap, int64_t x, int64_t y, int bytes) {
    return bitmap->bits + (y * bitmap->xsize + x) * bytes;
}

static inline bool inside(const bitmap *bitmap, int64_t x, int64_t y) {
    return x >= 0 && x < bitmap->xsize && y >= 0 && y < bitmap->ysize;
}

// A pixel store with the clip, for the shape walks (coordinates may lie far
// outside the int range's middle, so they arrive as 64-bit values).
static inline void plot(bitmap *bitmap, int64_t x, int64_t y, int value) {
    if (inside(bitmap, x, y)) {
        store_pixel(bitmap, pixel_address(bitmap, x, y, depth_bytes(bitmap)), value);
    }
}

// Pixels x1 .. x2 - 1 of row y, cut to the bitmap.
static void span(bitmap *bitmap, int64_t x1, int64_t y, int64_t x2, int value) {
    if (y < 0 || y >= bitmap->ysize) {
        return;
    }
    x1 = std::max<int64_t>(x1, 0);
    x2 = std::min<int64_t>(x2, bitmap->xsize);
    if (x2 <= x1) {
        return;
    }
    int bytes = depth_bytes(bitmap);
    uint8_t *p = pixel_address(bitmap, x1, y, bytes);
    for (int64_t x = x1; x < x2; x++, p += bytes) {
        store_pixel(bitmap, p, value);
    }
}

// Pixels y1 .. y2 - 1 of column x, cut to the bitmap.
static void column(bitmap *bitmap, int64_t x, int64_t y1, int64_t y2, int value) {
    if (x < 0 || x >= bitmap->xsize) {
        return;
    }
    y1 = std::max<int64_t>(y1, 0);
    y2 = std::min<int64_t>(y2, bitmap->ysize);
    if (y2 <= y1) {
        return;
    }
    int bytes = depth_bytes(bitmap);
    int64_t stride = static_cast<int64_t>(bitmap->xsize) * bytes;
    uint8_t *p = pixel_address(bitmap, x, y1, bytes);
    for (int64_t y = y1; y < y2; y++, p += stride) {
        store_pixel(bitmap, p, value);
    }
}

// ---- Pixels -------------------------------------------------------------------

int bitmap_inbound(const bitmap *bitmap, int x, int y) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    return inside(bitmap, x, y) ? 1 : 0;
}

void bitmap_putpixel(bitmap *bitmap, int x, int y, int value) {
    bitmap_verify(bitmap);
    plot(bitmap, x, y, value);
}

int bitmap_getpixel(const bitmap *bitmap, int x, int y) {
    bitmap_verify(bitmap);
    if (!inside(bitmap, x, y)) {
        return 0;
    }
    return load_pixel(bitmap, pixel_address(bitmap, x, y, depth_bytes(bitmap)));
}

int bitmap_fgetpixel(const bitmap *bitmap, int x, int y) {
    bitmap_verify(bitmap);
    return load_pixel(bitmap, pixel_address(bitmap, x, y, depth_bytes(bitmap)));
}

void bitmap_fputpixel(bitmap *bitmap, int x, int y, int value) {
    bitmap_verify(bitmap);
    store_pixel(bitmap, pixel_address(bitmap, x, y, depth_bytes(bitmap)), value);
}

// ---- Lines and rectangles -----------------------------------------------------

void bitmap_hline(bitmap *bitmap, int x1, int y, int x2, int value) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    span(bitmap, x1, y, x2, value);
}

void bitmap_vline(bitmap *bitmap, int x, int y1, int y2, int value) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    column(bitmap, x, y1, y2, value);
}

// Walks the line from (x, y) over (dx, dy) with both ends plotted. The walk
// always runs toward growing x; it ends early once the remaining points can no
// longer reach the bitmap (x past the right edge, or y past the edge it moves
// toward), which leaves the drawn pixels unchanged.
static void walk_line(bitmap *bitmap, int64_t x, int64_t y, int64_t dx, int64_t dy, int value) {
    if (dx < 0) {
        x += dx;
        y += dy;
        dx = -dx;
        dy = -dy;
    }
    int64_t ystep = dy < 0 ? -1 : 1;
    int64_t ax = dx;
    int64_t ay = dy < 0 ? -dy : dy;
    auto beyond = [&]() { return x >= bitmap->xsize || (ystep > 0 ? y >= bitmap->ysize : y < 0); };
    if (ay < ax) {
        int64_t e = ax >> 1;
        for (int64_t n = 0; n <= ax && !beyond(); n++) {
            plot(bitmap, x, y, value);
            int64_t e2 = e - ay;
            if (e2 < 0) {
                e2 += ax;
                y += ystep;
            }
            x += 1;
            e = e2;
        }
    } else {
        int64_t e = ay >> 1;
        for (int64_t n = 0; n <= ay && !beyond(); n++) {
            plot(bitmap, x, y, value);
            e -= ax;
            y += ystep;
            if (e < 0) {
                x += 1;
                e += ay;
            }
        }
    }
}

void bitmap_sline(bitmap *bitmap, int x1, int y1, int x2, int y2, int value) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    if (x2 > x1 && y2 > y1) {
        walk_line(bitmap, x1, y1, static_cast<int64_t>(x2) - x1, static_cast<int64_t>(y2) - y1, value);
    }
}

void bitmap_line(bitmap *bitmap, int x1, int y1, int x2, int y2, int value) {
    DEBFUNC_ENTER();
    if (x1 == x2) {
        bitmap_vline(bitmap, x1, y1, y2, value);
    } else if (y1 != y2) {
        bitmap_sline(bitmap, x1, y1, x2, y2, value);
    } else {
        bitmap_hline(bitmap, x1, y1, x2, value);
    }
}

void bitmap_rect(bitmap *bitmap, int x1, int y1, int x2, int y2, int value) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    int64_t xmin = std::min(x1, x2), xmax = std::max(x1, x2);
    int64_t ymin = std::min(y1, y2), ymax = std::max(y1, y2);
    if (xmax > xmin) {
        span(bitmap, xmin, ymin, xmax, value);
        span(bitmap, xmin, ymax, xmax, value);
    }
    if (ymax > ymin) {
        column(bitmap, xmin, ymin, ymax, value);
        column(bitmap, xmax, ymin, ymax, value);
    }
}

void bitmap_rect_fill(bitmap *bitmap, int x1, int y1, int x2, int y2, int value) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    if (x2 <= x1) {
        return;
    }
    int64_t ymin = std::max(std::min(y1, y2), 0);
    int64_t ymax = std::min<int64_t>(std::max(y1, y2), static_cast<int64_t>(bitmap->ysize) - 1);
    for (int64_t y = ymin; y <= ymax; y++) {
        span(bitmap, x1, y, x2, value);
    }
}

// ---- Circles ------------------------------------------------------------------

static void plot_proc(bitmap *bitmap, bitmap_plot_func_t proc, int64_t x, int64_t y, int value) {
    if (proc) {
        proc(bitmap, static_cast<int>(x), static_cast<int>(y), value);
    } else {
        plot(bitmap, x, y, value);
    }
}

// Plots (cx + a, cy + b) and its mirror images, each point once.
static void plot_mirrored(bitmap *bitmap, bitmap_plot_func_t proc, int64_t cx, int64_t cy, int64_t a,
                          int64_t b, int value) {
    plot_proc(bitmap, proc, cx + a, cy + b, value);
    if (a != 0) {
        plot_proc(bitmap, proc, cx - a, cy + b, value);
    }
    if (b != 0) {
        plot_proc(bitmap, proc, cx + a, cy - b, value);
    }
    if (a != 0 && b != 0) {
        plot_proc(bitmap, proc, cx - a, cy - b, value);
    }
}

// Plots (cx + y, cy + x) and its mirror images, each point once: the other
// octant of a circle step, whose mirrors come in the order first flipped
// vertically, then horizontally (the order a plot function sees them).
static void plot_swapped(bitmap *bitmap, bitmap_plot_func_t proc, int64_t cx, int64_t cy, int64_t x,
                         int64_t y, int value) {
    plot_proc(bitmap, proc, cx + y, cy + x, value);
    if (x != 0) {
        plot_proc(bitmap, proc, cx + y, cy - x, value);
    }
    if (y != 0) {
        plot_proc(bitmap, proc, cx - y, cy + x, value);
    }
    if (x != 0 && y != 0) {
        plot_proc(bitmap, proc, cx - y, cy - x, value);
    }
}

// Midpoint circle; proc NULL stores the pixels directly.
static void walk_circle(bitmap *bitmap, int64_t cx, int64_t cy, int64_t radius, int value,
                        bitmap_plot_func_t proc) {
    int64_t x = 0, y = radius;
    int64_t d = 1 - radius, dse = 5 - 2 * radius;
    while (y >= x) {
        plot_mirrored(bitmap, proc, cx, cy, x, y, value);
        if (x != y) {
            plot_swapped(bitmap, proc, cx, cy, x, y, value);
        }
        if (d >= 0) {
            y -= 1;
            d += dse;
            dse += 4;
        } else {
            d += 2 * x + 3;
            dse += 2;
        }
        x += 1;
    }
}

void bitmap_circle(bitmap *bitmap, int cx, int cy, int radius, int value) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    walk_circle(bitmap, cx, cy, radius, value, nullptr);
}

void bitmap_circle_proc(bitmap *bitmap, int cx, int cy, int radius, int value, bitmap_plot_func_t proc) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    xverify(proc);
    if (!proc) {
        return;
    }
    walk_circle(bitmap, cx, cy, radius, value, proc);
}

void bitmap_circle_fill(bitmap *bitmap, int cx, int cy, int radius, int value) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    int64_t x = 0, y = radius;
    int64_t d = 1 - static_cast<int64_t>(radius), de = 3, dse = 5 - 2 * static_cast<int64_t>(radius);
    while (x <= y) {
        if (y > 0) {
            span(bitmap, cx - y, cy - x, cx + y, value);
            if (x != 0) {
                span(bitmap, cx - y, cy + x, cx + y, value);
            }
        }
        if (d < 0) {
            d += de;
            de += 2;
            dse += 2;
        } else {
            if (y != x && x > 0) {
                span(bitmap, cx - x, cy - y, cx + x, value);
                if (y != 0) {
                    span(bitmap, cx - x, cy + y, cx + x, value);
                }
            }
            d += dse;
            de += 2;
            dse += 4;
            y -= 1;
        }
        x += 1;
    }
}

// ---- Ellipses -----------------------------------------------------------------

// Fixed-point walk with 6 fraction bits along the longer (major) axis, the
// shorter (minor) one scaled from it; proc NULL stores the pixels directly.
// Each step yields two points in (major, minor) terms: a wide ellipse plots
// them as they are, a tall one transposed and in the other order.
static void walk_ellipse(bitmap *bitmap, int64_t cx, int64_t cy, int64_t rx, int64_t ry, int value,
                         bitmap_plot_func_t proc) {
    rx = std::max<int64_t>(rx, 1);
    ry = std::max<int64_t>(ry, 1);
    const bool wide = rx > ry;
    const int64_t major = wide ? rx : ry, minor = wide ? ry : rx;
    auto mirrored = [&](int64_t along, int64_t across) {
        if (wide) {
            plot_mirrored(bitmap, proc, cx, cy, along, across, value);
        } else {
            plot_mirrored(bitmap, proc, cx, cy, across, along, value);
        }
    };
    int64_t h = 0xffff, l = 0xffff, m = 0xffff, o = 0xffff;
    int64_t ix = 0, iy = major * 64;
    for (;;) {
        int64_t x = (ix + 32) >> 6, y = (iy + 32) >> 6;
        int64_t u = minor * x / major, w = minor * y / major;
        const bool near = (h != x || w != m) && x < l;
        const bool far = (y != l || u != o) && x < y;
        if (wide && near) {
            mirrored(x, w);
        }
        if (far) {
            mirrored(y, u);
        }
        if (!wide && near) {
            mirrored(x, w);
        }
        ix += iy / major;
        iy -= ix / major;
        if (x >= y) {
            break;
        }
        h = x, l = y, m = w, o = u;
    }
}

void bitmap_ellipse(bitmap *bitmap, int cx, int cy, int rx, int ry, int value) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    walk_ellipse(bitmap, cx, cy, rx, ry, value, nullptr);
}

void bitmap_ellipse_proc(bitmap *bitmap, int cx, int cy, int rx, int ry, int value, bitmap_plot_func_t proc) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    xverify(proc);
    if (!proc) {
        return;
    }
    walk_ellipse(bitmap, cx, cy, rx, ry, value, proc);
}

// The outline's walk: each step's two points, (b, c) and (a, d) in (major,
// minor) terms, become (half width, row) pairs whose spans fill the rows not
// filled yet; a tall ellipse takes them transposed and in the other order.
void bitmap_ellipse_fill(bitmap *bitmap, int cx_, int cy_, int rx_, int ry_, int value) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    int64_t cx = cx_, cy = cy_;
    int64_t rx = std::max(rx_, 1), ry = std::max(ry_, 1);
    const bool wide = rx > ry;
    const int64_t major = wide ? rx : ry, minor = wide ? ry : rx;
    int64_t lo = -1, hi = 0xffff;
    int64_t ix = 0, iy = major * 64, x = 0, y = major, u = 0, w = minor;
    int64_t a, b, c, d;
    do {
        a = x, b = y, c = u, d = w;
        ix += iy / major;
        iy -= ix / major;
        x = (ix + 32) >> 6;
        y = (iy + 32) >> 6;
        u = minor * x / major;
        w = minor * y / major;
        struct {
            int64_t half, row;
        } first = {b, c}, second = {a, d};
        if (!wide) {
            first = {d, a}, second = {c, b};
        }
        if (lo < first.row && first.row < hi) {
            span(bitmap, cx - first.half, cy + first.row, cx + first.half, value);
            if (first.row != 0) {
                span(bitmap, cx - first.half, cy - first.row, cx + first.half, value);
            }
            lo = first.row;
        }
        if (lo < second.row && second.row < hi) {
            span(bitmap, cx - second.half, cy + second.row, cx + second.half, value);
            span(bitmap, cx - second.half, cy - second.row, cx + second.half, value);
            hi = second.row;
        }
    } while (a < b);
}

// ---- Rectangle copies ---------------------------------------------------------

// Copies the part of a w x h window that lies inside both bitmaps, row by
// row: the window sits at (sx, sy) of the source and at (tx, ty) of the
// target; source and target may be one bitmap. Answers the target, or NULL when the depths differ (bytes of
// one depth cannot be copied into the other) or no part lies inside both.
static bitmap *copy_window(bitmap *target, int64_t tx, int64_t ty, const bitmap *source, int64_t sx,
                           int64_t sy, int64_t w, int64_t h) {
    xverify(bitmap_bpp(source) == bitmap_bpp(target));
    if (source->bpp != target->bpp) {
        return nullptr;
    }
    // shift the window's left and top edges inward until both bitmaps hold them
    int64_t left = std::max<int64_t>({0, -sx, -tx});
    int64_t top = std::max<int64_t>({0, -sy, -ty});
    int64_t right = std::min<int64_t>({w, source->xsize - sx, target->xsize - tx});
    int64_t bottom = std::min<int64_t>({h, source->ysize - sy, target->ysize - ty});
    if (right <= left || bottom <= top) {
        return nullptr;
    }
    int bytes = depth_bytes(source);
    size_t row_bytes = static_cast<size_t>((right - left) * bytes);
    // A copy within one bitmap may overlap: memmove keeps each row intact, and
    // when the rows move down they are taken from the bottom up, so no source
    // row is overwritten before it has been copied.
    bool bottom_up = target == source && ty > sy;
    for (int64_t i = top; i < bottom; i++) {
        int64_t row = bottom_up ? bottom - 1 - (i - top) : i;
        std::memmove(pixel_address(target, tx + left, ty + row, bytes),
                     pixel_address(source, sx + left, sy + row, bytes), row_bytes);
    }
    return target;
}

bitmap *bitmap_getrect(bitmap *target, const bitmap *source, int x, int y) {
    DEBFUNC_ENTER();
    bitmap_verify(target);
    bitmap_verify(source);
    return copy_window(target, 0, 0, source, x, y, target->xsize, target->ysize);
}

bitmap *bitmap_putrect(bitmap *target, const bitmap *source, int x, int y) {
    DEBFUNC_ENTER();
    bitmap_verify(target);
    bitmap_verify(source);
    return copy_window(target, x, y, source, 0, 0, source->xsize, source->ysize);
}

// ---- Per-pixel callbacks ------------------------------------------------------

// The first three bytes of a 24- or 32-bit pixel as r, g, b in the native
// layout with alpha 0: red in the low byte, then green, then blue.
static inline int native_rgb(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16;
}

static inline void store_rgb(uint8_t *p, int value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
}

// Shared loop of func1 and func2: b is NULL for func1.
static bitmap *apply_function(const char *name, const bitmap *a, const bitmap *b, bitmap_func1_t f1,
                              bitmap_func2_t f2) {
    bitmap *result = bitmap_dup(a);
    int bytes = depth_bytes(a);
    progress_t *progress = progress_init(name, nullptr);
    for (int y = 0; y < a->ysize; y++) {
        progress_add(progress, y, a->ysize);
        for (int x = 0; x < a->xsize; x++) {
            int pa = native_rgb(pixel_address(a, x, y, bytes));
            int v = b ? f2(a, pa, native_rgb(pixel_address(b, x, y, bytes)), x, y) : f1(a, pa, x, y);
            store_rgb(pixel_address(result, x, y, bytes), v);
        }
    }
    progress_deinit(progress);
    return result;
}

bitmap *bitmap_func1(const bitmap *bitmap, bitmap_func1_t function) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    xverify(function);
    if (!function || (bitmap->bpp != 24 && bitmap->bpp != 32)) {
        return nullptr;
    }
    return apply_function("func1", bitmap, nullptr, function, nullptr);
}

bitmap *bitmap_func2(const bitmap *a, const bitmap *b, bitmap_func2_t function) {
    DEBFUNC_ENTER();
    bitmap_verify(a);
    bitmap_verify(b);
    xverify(function);
    if (!function || !bitmap_compare(a, b, 0) || (a->bpp != 24 && a->bpp != 32)) {
        return nullptr;
    }
    return apply_function("func2", a, b, nullptr, function);
}
