// The effect "filter": a 5 x 5 convolution of a 24- or 32-bit bitmap,
// normalised by the sum of the kernel's weights. Kernels come from a built-in
// table of 100 named rows or from filter files of the token format; "init"
// writes out every table row whose file does not hold it already (compared in
// memory, so an unchanged file is never rewritten) and selects the standard
// kernel. The picture's interior is convolved row by row over converted rows;
// the band near the edges, where weights fall outside, keeps its own
// normalisation.
#include "core/message.h"
#include "core/progress.h"
#include "core/xstring.h"
#include "file/parse.h"
#include "file/streamio/streamio.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "gfx/2d/bitmap/effects/fx_internal.h"
#include "xmath/xmath.h"
#include "xmath/xrand.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

static const char *source_ident = "bitmapfx::filter";

static const char effect_name[] = "filter";
static const char effect_file[] = "./src/gfx/2d/bitmap/effects/filter";
static const char effect_preset[] = "$path.presets$/filter.preset";
static const char effect_comment[] = "dynamic filter";
static const char *const supported[] = {"in24", "in32", "out24", "out32", nullptr};

constexpr int FILTER_X = 5;
constexpr int FILTER_Y = 5;
constexpr int FILTER_CELLS = FILTER_X * FILTER_Y;
// Weights at or below this magnitude take no part; a divisor within it of 0
// cannot normalise.
constexpr double FILTER_EPSILON = 0.0001;
static const char null_filter[] = "$path.filters$/null.filter";
static const char standard_filter[] = "*sharpen*";

// One kernel of the built-in table; weight (row r, column c) multiplies the
// source pixel at (x + c - 2, y + r - 2).
struct filter_t {
    const char *name;
    const char *file;
    int xsize, ysize;
    double data[FILTER_CELLS];
};

// clang-format off
static const filter_t filters[] = {
    {"horx", "$path.filters$/horx.filter", 5, 5, {0, 0, 0, 0, 0,  0, 0, 0, 0, 0,  0, -1, 3, -1, 0,  0, 0, 0, 0, 0,  0, 0, 0, 0, 0}}, // 0
    {"hory", "$path.filters$/hory.filter", 5, 5, {0, 0, 0, 0, 0,  0, 0, -1, 0, 0,  0, 0, 3, 0, 0,  0, 0, -1, 0, 0,  0, 0, 0, 0, 0}}, // 1
    {"null", "$path.filters$/null.filter", 5, 5, {0, 0, 0, 0, 0,  0, 0, 0, 0, 0,  0, 0, 0.01, 0, 0,  0, 0, 0, 0, 0,  0, 0, 0, 0, 0}}, // 2
    {"bass", "$path.filters$/bass.filter", 5, 5, {0, 0, 0, 0, 0,  0, -1, -1, 0, 0,  0, -1, 1, 1, 0,  0, 0, 1, 1, 0,  0, 0, 0, 0, 0}}, // 3
    {"bigsharpen", "$path.filters$/bigsharp.filter", 5, 5, {-0.5, -0.5, -0.5, -0.5, -0.5,  -0.5, -1, -1, -1, -0.5,  -0.5, -1, 17, -1, -0.5,  -0.5, -1, -1, -1, -0.5,  -0.5, -0.5, -0.5, -0.5, -0.5}}, // 4
    {"a 3x3 blur convolution matrix", "$path.filters$/blur.filter", 5, 5, {0, 0, 0, 0, 0,  0, 1, 2, 1, 0,  0, 2, 4, 2, 0,  0, 1, 2, 1, 0,  0, 0, 0, 0, 0}}, // 5
    {"a 5x5 blur huge", "$path.filters$/blurhuge.filter", 5, 5, {1, 1, 1, 1, 1,  1, 1, 1, 1, 1,  1, 1, 1, 1, 1,  1, 1, 1, 1, 1,  1, 1, 1, 1, 1}}, // 6
    {"blur medium filter", "$path.filters$/blurmedi.filter", 5, 5, {1, 1, 1, 1, 1,  1, 2, 2, 2, 1,  1, 2, 2, 2, 1,  1, 2, 2, 2, 1,  1, 1, 1, 1, 1}}, // 7
    {"box", "$path.filters$/box.filter", 5, 5, {0, 0, 0, 0, 0,  0, 1, 1, 1, 0,  0, 1, 1, 1, 0,  0, 1, 1, 1, 0,  0, 0, 0, 0, 0}}, // 8
    {"chisel", "$path.filters$/chisel5x.filter", 5, 5, {-2, -1, 0, 0, 0,  -1, -1, 0, 0, 0,  0, 0, 1, 0, 0,  0, 0, 0, 1, 1,  0, 0, 0, 1, 2}}, // 9
    {"contour filter 2 (embossing - east)", "$path.filters$/cntr2_e.filter", 5, 5, {-1, -1, 0, 1, 1,  -1, -1, 0, 1, 1,  -1, -1, 0, 1, 1,  -1, -1, 0, 1, 1,  -1, -1, 0, 1, 1}}, // 10
    {"contour filter 2 (embossing - east)", "$path.filters$/cntr2_e2.filter", 5, 5, {-1, -1, 0, 1, 1,  -1, -1, 0, 1, 1,  -1, -1, 1, 1, 1,  -1, -1, 0, 1, 1,  -1, -1, 0, 1, 1}}, // 11
    {"contour filter 2 (embossing - north)", "$path.filters$/cntr2_n.filter", 5, 5, {1, 1, 1, 1, 1,  1, 1, 1, 1, 1,  0, 0, 0, 0, 0,  -1, -1, -1, -1, -1,  -1, -1, -1, -1, -1}}, // 12
    {"contour filter 2 (embossing - northeast)", "$path.filters$/cntr2_ne.filter", 5, 5, {0, 1, 1, 1, 1,  -1, 0, 1, 1, 1,  -1, -1, 0, 1, 1,  -1, -1, -1, 0, 1,  -1, -1, -1, -1, 0}}, // 13
    {"contour filter 2 (embossing - northwest)", "$path.filters$/cntr2_nw.filter", 5, 5, {1, 1, 1, 1, 0,  1, 1, 1, 0, -1,  1, 1, 0, -1, -1,  1, 0, -1, -1, -1,  0, -1, -1, -1, -1}}, // 14
    {"contour filter 2 (embossing - south)", "$path.filters$/cntr2_s.filter", 5, 5, {-1, -1, -1, -1, -1,  -1, -1, -1, -1, -1,  0, 0, 0, 0, 0,  1, 1, 1, 1, 1,  1, 1, 1, 1, 1}}, // 15
    {"contour filter 2 (embossing - southeast)", "$path.filters$/cntr2_se.filter", 5, 5, {-1, -1, -1, -1, 0,  -1, -1, -1, 0, 1,  -1, -1, 0, 1, 1,  -1, 0, 1, 1, 1,  0, 1, 1, 1, 1}}, // 16
    {"contour filter 2 (embossing - southwest)", "$path.filters$/cntr2_sw.filter", 5, 5, {0, -1, -1, -1, -1,  1, 0, -1, -1, -1,  1, 1, 0, -1, -1,  1, 1, 1, 0, -1,  1, 1, 1, 1, 0}}, // 17
    {"contour filter 2 (embossing - west)", "$path.filters$/cntr2_w.filter", 5, 5, {1, 1, 0, -1, -1,  1, 1, 0, -1, -1,  1, 1, 0, -1, -1,  1, 1, 0, -1, -1,  1, 1, 0, -1, -1}}, // 18
    {"filter 2 (embossing - west)", "$path.filters$/cntr2_w2.filter", 5, 5, {1, 1, 0, -1, -1,  1, 1, 0, -1, -1,  1, 1, 1, -1, -1,  1, 1, 0, -1, -1,  1, 1, 0, -1, -1}}, // 19
    {"contour filter (embossing - east)", "$path.filters$/cntr_e.filter", 5, 5, {0, 0, 0, 0, 0,  0, -1, 0, 1, 0,  0, -1, 1, 1, 0,  0, -1, 0, 1, 0,  0, 0, 0, 0, 0}}, // 20
    {"contour filter (embossing - north)", "$path.filters$/cntr_n.filter", 5, 5, {0, 0, 0, 0, 0,  0, 1, 1, 1, 0,  0, 0, 1, 0, 0,  0, -1, -1, -1, 0,  0, 0, 0, 0, 0}}, // 21
    {"contour filter (embossing - northeast)", "$path.filters$/cntr_ne.filter", 5, 5, {0, 0, 0, 0, 0,  0, 0, 1, 1, 0,  0, -1, 1, 1, 0,  0, -1, -1, 0, 0,  0, 0, 0, 0, 0}}, // 22
    {"contour filter (embossing - northwest)", "$path.filters$/cntr_nw.filter", 5, 5, {0, 0, 0, 0, 0,  0, 1, 1, 0, 0,  0, 1, 1, -1, 0,  0, 0, -1, -1, 0,  0, 0, 0, 0, 0}}, // 23
    {"contour filter (embossing - south)", "$path.filters$/cntr_s.filter", 5, 5, {0, 0, 0, 0, 0,  0, -1, -1, -1, 0,  0, 0, 1, 0, 0,  0, 1, 1, 1, 0,  0, 0, 0, 0, 0}}, // 24
    {"contour filter (embossing - southeast)", "$path.filters$/cntr_se.filter", 5, 5, {0, 0, 0, 0, 0,  0, -1, -1, 0, 0,  0, -1, 1, 1, 0,  0, 0, 1, 1, 0,  0, 0, 0, 0, 0}}, // 25
    {"contour filter (embossing - southwest)", "$path.filters$/cntr_sw.filter", 5, 5, {0, 0, 0, 0, 0,  0, 0, -1, -1, 0,  0, 1, 1, -1, 0,  0, 1, 1, 0, 0,  0, 0, 0, 0, 0}}, // 26
    {"contour filter (embossing - west)", "$path.filters$/cntr_w.filter", 5, 5, {0, 0, 0, 0, 0,  0, 1, 0, -1, 0,  0, 1, 1, -1, 0,  0, 1, 0, -1, 0,  0, 0, 0, 0, 0}}, // 27
    {"cross5x5", "$path.filters$/cross5x5.filter", 5, 5, {0, 0, 1, 0, 0,  0, 0, 1, 0, 0,  1, 1, 1, 1, 1,  0, 0, 1, 0, 0,  0, 0, 1, 0, 0}}, // 28
    {"crosshatch", "$path.filters$/crosshat.filter", 5, 5, {0, 1, 0, 1, 0,  1, 0, 1, 0, 1,  0, 1, 0, 1, 0,  1, 0, 1, 0, 1,  0, 1, 0, 1, 0}}, // 29
    {"deep press filter", "$path.filters$/deeppres.filter", 5, 5, {-4, -3, -2, -1, 0,  -3, -2, -1, 0, 1,  -2, -1, 1, 1, 2,  -1, 0, 1, 2, 3,  0, 1, 2, 3, 4}}, // 30
    {"diagonal 1", "$path.filters$/diagonal.filter", 5, 5, {1, 0, 0, 0, 0,  0, 1, 0, 0, 0,  0, 0, 1, 0, 0,  0, 0, 0, 1, 0,  0, 0, 0, 0, 1}}, // 31
    {"east 1", "$path.filters$/east.filter", 5, 5, {0, 0, 0, 0, 0,  0, 0, 0, 0, 0,  0, -1, 1, 1, 0,  0, 0, 0, 0, 0,  0, 0, 0, 0, 0}}, // 32
    {"edgedete 1", "$path.filters$/edgedete.filter", 5, 5, {0, 0, 0, 0, 0,  0, -1, -1, -1, 0,  0, -1, 8, -1, 0,  0, -1, -1, -1, 0,  0, 0, 0, 0, 0}}, // 33
    {"emboss 1", "$path.filters$/emboss.filter", 5, 5, {0, 0, 0, 0, 0,  0, -1, -1, 0, 0,  0, -1, 0, 1, 0,  0, 0, 1, 1, 0,  0, 0, 0, 0, 0}}, // 34
    {"embossle 1", "$path.filters$/embossle.filter", 5, 5, {0, 0, 0, 0, 0,  0, 1, 0, -1, 0,  0, 2, 1, -2, 0,  0, 1, 0, -1, 0,  0, 0, 0, 0, 0}}, // 35
    {"embossri 1", "$path.filters$/embossri.filter", 5, 5, {0, 0, 0, 0, 0,  0, -1, 0, 1, 0,  0, -2, 1, 2, 0,  0, -1, 0, 1, 0,  0, 0, 0, 0, 0}}, // 36
    {"enhanced 6", "$path.filters$/enhanced.filter", 5, 5, {0, 0, 0, 0, 0,  0, 0, -1, 0, 0,  0, -1, 6, -1, 0,  0, 0, -1, 0, 0,  0, 0, 0, 0, 0}}, // 37
    {"fire", "$path.filters$/fire.filter", 5, 5, {0, 0, 0, 0, 0,  0, 0, 0, 0, 0,  0, 0, 1, 0, 0,  0, 1, 2, 1, 0,  1, 1, 2, 1, 1}}, // 38
    {"focus 3", "$path.filters$/focus.filter", 5, 5, {0, 0, 0, 0, 0,  0, -1, -1, -1, 0,  0, -1, 11, -1, 0,  0, -1, -1, -1, 0,  0, 0, 0, 0, 0}}, // 39
    {"froops # wha ? :)", "$path.filters$/froops.filter", 5, 5, {1, 0, -1, 0, 1,  0, 2, 0, 2, 0,  -1, 0, 3, 0, -1,  0, 2, 0, 2, 0,  1, 0, -1, 0, 1}}, // 40
    {"gaussian 18", "$path.filters$/gaussian.filter", 5, 5, {0, 0, 0, 0, 0,  0, 1, 2, 1, 0,  0, 2, 6, 2, 0,  0, 1, 2, 1, 0,  0, 0, 0, 0, 0}}, // 41
    {"gradient directional edge enhancement - east", "$path.filters$/gradd_e.filter", 5, 5, {0, 0, 0, 0, 0,  0, -1, 1, 1, 0,  0, -1, -2, 1, 0,  0, -1, 1, 1, 0,  0, 0, 0, 0, 0}}, // 42
    {"gradient directional edge enhancement - east", "$path.filters$/gradd_e2.filter", 5, 5, {0, 0, 0, 0, 0,  -1, -1, 0, 1, 1,  -1, -1, 4, 1, -3,  -1, -1, 0, 1, 1,  0, 0, 0, 0, 0}}, // 43
    {"gradient directional edge enhancement - north", "$path.filters$/gradd_n.filter", 5, 5, {0, 0, 0, 0, 0,  0, 1, 1, 1, 0,  0, 1, -2, 1, 0,  0, -1, -1, -1, 0,  0, 0, 0, 0, 0}}, // 44
    {"gradient directional edge enhancement - northeast", "$path.filters$/gradd_ne.filter", 5, 5, {0, 0, 0, 0, 0,  0, 1, 1, 1, 0,  0, -1, -2, 1, 0,  0, -1, -1, 1, 0,  0, 0, 0, 0, 0}}, // 45
    {"gradient directional edge enhancement - northwest", "$path.filters$/gradd_nw.filter", 5, 5, {0, 0, 0, 0, 0,  0, 1, 1, 1, 0,  0, 1, -2, -1, 0,  0, 1, -1, -1, 0,  0, 0, 0, 0, 0}}, // 46
    {"gradient directional edge enhancement - south", "$path.filters$/gradd_s.filter", 5, 5, {0, 0, 0, 0, 0,  0, -1, -1, -1, 0,  0, 1, -2, 1, 0,  0, 1, 1, 1, 0,  0, 0, 0, 0, 0}}, // 47
    {"gradient directional edge enhancement - southeast", "$path.filters$/gradd_se.filter", 5, 5, {0, 0, 0, 0, 0,  0, -1, -1, 1, 0,  0, -1, -2, 1, 0,  0, 1, 1, 1, 0,  0, 0, 0, 0, 0}}, // 48
    {"gradient directional edge enhancement - southwest", "$path.filters$/gradd_sw.filter", 5, 5, {0, 0, 0, 0, 0,  0, 1, -1, -1, 0,  0, 1, -2, -1, 0,  0, 1, 1, 1, 0,  0, 0, 0, 0, 0}}, // 49
    {"gradient directional edge enhancement - west", "$path.filters$/gradd_w.filter", 5, 5, {0, 0, 0, 0, 0,  0, 1, 1, -1, 0,  0, 1, -2, -1, 0,  0, 1, 1, -1, 0,  0, 0, 0, 0, 0}}, // 50
    {"horizontal.blur", "$path.filters$/horblur.filter", 5, 5, {0, 0, 0, 0, 0,  0, 0, 0, 0, 0,  1, 1, 1, 1, 1,  0, 0, 0, 0, 0,  0, 0, 0, 0, 0}}, // 51
    {"horizont", "$path.filters$/horizont.filter", 5, 5, {0, 0, 0, 0, 0,  0, -1, -1, -1, 0,  0, 2, 3, 2, 0,  0, -1, -1, -1, 0,  0, 0, 0, 0, 0}}, // 52
    {"high pass spatial filter 1", "$path.filters$/hp1.filter", 5, 5, {0, 0, 0, 0, 0,  0, 0, -1, 0, 0,  0, -1, 5, -1, 0,  0, 0, -1, 0, 0,  0, 0, 0, 0, 0}}, // 53
    {"high pass spatial filter 2", "$path.filters$/hp2.filter", 5, 5, {0, 0, 0, 0, 0,  0, -1, -1, -1, 0,  0, -1, 9, -1, 0,  0, -1, -1, -1, 0,  0, 0, 0, 0, 0}}, // 54
    {"high pass spatial filter 3", "$path.filters$/hp3.filter", 5, 5, {0, 0, 0, 0, 0,  0, 1, -2, 1, 0,  0, -2, 5, -2, 0,  0, 1, -2, 1, 0,  0, 0, 0, 0, 0}}, // 55
    {"high pass spatial filter - local mean removal", "$path.filters$/hp_lmr.filter", 5, 5, {-1, -1, -1, -1, -1,  -1, -1, -1, -1, -1,  -1, -1, 25, -1, -1,  -1, -1, -1, -1, -1,  -1, -1, -1, -1, -1}}, // 56
    {"jiggle5x", "$path.filters$/jiggle5x.filter", 5, 5, {0, 1, 0, 0, 0,  0, 0, 0, 0, 1,  0, 0, 1, 0, 0,  1, 0, 0, 0, 0,  0, 0, 0, 1, 0}}, // 57
    {"laplacian edge enhancement 1", "$path.filters$/lapl1.filter", 5, 5, {0, 0, 0, 0, 0,  0, 0, -1, 0, 0,  0, -1, 4, -1, 0,  0, 0, -1, 0, 0,  0, 0, 0, 0, 0}}, // 58
    {"laplacian edge enhancement 2", "$path.filters$/lapl2.filter", 5, 5, {0, 0, 0, 0, 0,  0, 1, -2, 1, 0,  0, -2, 4, -2, 0,  0, 1, -2, 1, 0,  0, 0, 0, 0, 0}}, // 59
    {"laplacian edge enhancement 3", "$path.filters$/lapl3.filter", 5, 5, {-1, -1, -1, -1, -1,  -1, -1, -1, -1, -1,  -1, -1, 24, -1, -1,  -1, -1, -1, -1, -1,  -1, -1, -1, -1, -1}}, // 60
    {"diagonal laplacian edge enhancement", "$path.filters$/lapldiag.filter", 5, 5, {0, 0, 0, 0, 0,  0, -1, 0, -1, 0,  0, 0, 4, 0, 0,  0, -1, 0, -1, 0,  0, 0, 0, 0, 0}}, // 61
    {"horizontal laplacian edge enhancement", "$path.filters$/laplhorz.filter", 5, 5, {0, 0, 0, 0, 0,  0, 0, 0, 0, 0,  0, -1, 2, -1, 0,  0, 0, 0, 0, 0,  0, 0, 0, 0, 0}}, // 62
    {"vertical laplacian edge enhancement", "$path.filters$/laplvert.filter", 5, 5, {0, 0, 0, 0, 0,  0, 0, -1, 0, 0,  0, 0, 2, 0, 0,  0, 0, -1, 0, 0,  0, 0, 0, 0, 0}}, // 63
    {"left 24", "$path.filters$/left.filter", 5, 5, {2, 2, 0, 0, 0,  2, 2, 0, 0, 0,  2, 2, 4, 0, 0,  2, 2, 0, 0, 0,  2, 2, 0, 0, 0}}, // 64
    {"low pass spatial filter 1", "$path.filters$/lp1.filter", 5, 5, {0, 0, 0, 0, 0,  0, 1, 1, 1, 0,  0, 1, 2, 1, 0,  0, 1, 1, 1, 0,  0, 0, 0, 0, 0}}, // 65
    {"low pass spatial filter 2", "$path.filters$/lp2.filter", 5, 5, {0, 0, 0, 0, 0,  0, 1, 1, 1, 0,  0, 1, 4, 1, 0,  0, 1, 1, 1, 0,  0, 0, 0, 0, 0}}, // 66
    {"low pass spatial filter 3", "$path.filters$/lp3.filter", 5, 5, {1, 1, 1, 1, 1,  1, 2, 2, 2, 1,  1, 2, 4, 2, 1,  1, 2, 2, 2, 1,  1, 1, 1, 1, 1}}, // 67
    {"low pass spatial average filter", "$path.filters$/lp_avr.filter", 5, 5, {0, 1, 1, 1, 0,  1, 1, 1, 1, 1,  1, 1, 1, 1, 1,  1, 1, 1, 1, 1,  0, 1, 1, 1, 0}}, // 68
    {"low pass spatial 'gaussian' filter", "$path.filters$/lp_gauss.filter", 5, 5, {1, 4, 6, 4, 1,  4, 16, 24, 16, 4,  6, 24, 36, 24, 6,  4, 16, 24, 16, 4,  1, 4, 6, 4, 1}}, // 69
    {"motionre", "$path.filters$/motionre.filter", 5, 5, {0, 0, 0, 0, 0,  0, 0, 0, 0, 0,  0, 0, 1, 1, 1,  0, 0, 0, 0, 0,  0, 0, 0, 0, 0}}, // 70
    {"prewitt horizontal edge enhancements filter", "$path.filters$/prewhorz.filter", 5, 5, {0, 0, 0, 0, 0,  0, -1, -1, -1, 0,  0, 0, 0, 0, 0,  0, 1, 1, 1, 0,  0, 0, 0, 0, 0}}, // 71
    {"prewitt vertical edge enhancements filter", "$path.filters$/prewvert.filter", 5, 5, {0, 0, 0, 0, 0,  0, -1, 0, 1, 0,  0, -1, 0, 1, 0,  0, -1, 0, 1, 0,  0, 0, 0, 0, 0}}, // 72
    {"psych0e1", "$path.filters$/psyche01.filter", 5, 5, {1, -1, 1, -1, 1,  -1, 1, -1, 1, -1,  1, -1, 1, -1, 1,  -1, 1, -1, 1, -1,  1, -1, 1, -1, 1}}, // 73
    {"ripple horizontal", "$path.filters$/rippleho.filter", 5, 5, {0, 0, 0, 0, 0,  0, 0, 0, 0, 0,  1, -1, 3, -1, 1,  0, 0, 0, 0, 0,  0, 0, 0, 0, 0}}, // 74
    {"ripplele -1", "$path.filters$/ripplele.filter", 5, 5, {0, 0, 0, 0, 0,  0, 0, 0, 0, 0,  1, -1, 2, 0, 0,  0, 0, 0, 0, 0,  0, 0, 0, 0, 0}}, // 75
    {"rippleri -1", "$path.filters$/rippleri.filter", 5, 5, {0, 0, 0, 0, 0,  0, 0, 0, 0, 0,  0, 0, 2, -1, 1,  0, 0, 0, 0, 0,  0, 0, 0, 0, 0}}, // 76
    {"ripple vertical", "$path.filters$/rippleve.filter", 5, 5, {0, 0, 1, 0, 0,  0, 0, -1, 0, 0,  0, 0, 3, 0, 0,  0, 0, -1, 0, 0,  0, 0, 1, 0, 0}}, // 77
    {"horizontal shift and difference edge enhancement", "$path.filters$/shadhorz.filter", 5, 5, {0, 0, 0, 0, 0,  0, 0, -1, 0, 0,  0, 0, 1, 0, 0,  0, 0, 0, 0, 0,  0, 0, 0, 0, 0}}, // 78
    {"vertical and horizontal shift and difference edge enhancement", "$path.filters$/shadhv.filter", 5, 5, {0, 0, 0, 0, 0,  0, -1, 0, 0, 0,  0, 0, 1, 0, 0,  0, 0, 0, 0, 0,  0, 0, 0, 0, 0}}, // 79
    {"vertical shift and difference edge enhancement", "$path.filters$/shadvert.filter", 5, 5, {0, 0, 0, 0, 0,  0, 0, 0, 0, 0,  0, -1, 1, 0, 0,  0, 0, 0, 0, 0,  0, 0, 0, 0, 0}}, // 80
    {"sharpen", "$path.filters$/sharpen.filter", 5, 5, {0, 0, 0, 0, 0,  0, -1, -1, -1, 0,  0, -1, 9, -1, 0,  0, -1, -1, -1, 0,  0, 0, 0, 0, 0}}, // 81
    {"low.sharpen", "$path.filters$/sharpen1.filter", 5, 5, {0, 0, 0, 0, 0,  0, -1, -1, -1, 0,  0, -1, 16, -1, 0,  0, -1, -1, -1, 0,  0, 0, 0, 0, 0}}, // 82
    {"sharpen2", "$path.filters$/sharpen2.filter", 5, 5, {0, 0, 0, 0, 0,  0, -1, -2, -1, 0,  0, -2, 13, -2, 0,  0, -1, -2, -1, 0,  0, 0, 0, 0, 0}}, // 83
    {"sharpen3", "$path.filters$/sharpen3.filter", 5, 5, {0, 0, 0, 0, 0,  0, 0, -2, 0, 0,  0, -2, 11, -2, 0,  0, 0, -2, 0, 0,  0, 0, 0, 0, 0}}, // 84
    {"sharpen 5x5", "$path.filters$/sharpen5.filter", 5, 5, {-1, -1, -1, -1, -1,  -1, -2, -2, -2, -1,  -1, -2, 33, -2, -1,  -1, -2, -2, -2, -1,  -1, -1, -1, -1, -1}}, // 85
    {"low.shatter", "$path.filters$/shatter1.filter", 5, 5, {1, 0, 0, 0, 1,  0, 0, 0, 0, 0,  0, 0, 1, 0, 0,  0, 0, 0, 0, 0,  1, 0, 0, 0, 1}}, // 86
    {"high.shatter", "$path.filters$/shatter2.filter", 5, 5, {1, 0, 0, 0, 1,  0, 1, 0, 1, 0,  0, 0, 1, 0, 0,  0, 1, 0, 1, 0,  1, 0, 0, 0, 1}}, // 87
    {"sobel horizontal edge enhancements filter", "$path.filters$/soblhorz.filter", 5, 5, {0, 0, 0, 0, 0,  0, -1, -2, -1, 0,  0, 0, 0, 0, 0,  0, 1, 2, 1, 0,  0, 0, 0, 0, 0}}, // 88
    {"sobel vertical edge enhancements filter", "$path.filters$/soblvert.filter", 5, 5, {0, 0, 0, 0, 0,  0, -1, 0, 1, 0,  0, -2, 0, 2, 0,  0, -1, 0, 1, 0,  0, 0, 0, 0, 0}}, // 89
    {"medium.soften", "$path.filters$/soften1.filter", 5, 5, {0, 0, 0, 0, 0,  0, 1, 1, 1, 0,  0, 1, 8, 1, 0,  0, 1, 1, 1, 0,  0, 0, 0, 0, 0}}, // 90
    {"high.soften", "$path.filters$/soften2.filter", 5, 5, {1, 1, 1, 1, 1,  1, 1, 1, 1, 1,  1, 1, 5, 1, 1,  1, 1, 1, 1, 1,  1, 1, 1, 1, 1}}, // 91
    {"low.soften", "$path.filters$/soften3.filter", 5, 5, {0, 0, 0, 0, 0,  0, 1, 1, 1, 0,  0, 1, 16, 1, 0,  0, 1, 1, 1, 0,  0, 0, 0, 0, 0}}, // 92
    {"soften high", "$path.filters$/softenhi.filter", 5, 5, {1, 1, 1, 1, 1,  1, 3, 3, 3, 1,  1, 3, 3, 3, 1,  1, 3, 3, 3, 1,  1, 1, 1, 1, 1}}, // 93
    {"soften low", "$path.filters$/softenlo.filter", 5, 5, {0, 0, 0, 0, 0,  0, 1, 1, 1, 0,  0, 1, 12, 1, 0,  0, 1, 1, 1, 0,  0, 0, 0, 0, 0}}, // 94
    {"spackle1", "$path.filters$/spackle.filter", 5, 5, {0, 1, 0, 0, 1,  1, 0, 0, 1, 0,  0, 0, 2, 0, 0,  0, 1, 0, 0, 1,  1, 0, 0, 1, 0}}, // 95
    {"spackleandstone", "$path.filters$/spacklea.filter", 5, 5, {0, 1, 0, -1, 1,  1, -1, 0, 1, 0,  0, 0, 3, 0, 0,  0, 1, 0, -1, 1,  1, 0, -1, 1, 0}}, // 96
    {"texture5", "$path.filters$/texture5.filter", 5, 5, {-1, 0, 1, 0, -1,  0, 1, 0, 1, 0,  1, 0, 1, 0, 1,  0, 1, 0, 1, 0,  -1, 0, 1, 0, -1}}, // 97
    {"unity spatial filter (no operation)", "$path.filters$/unity.filter", 5, 5, {0, 0, 0, 0, 0,  0, 0, 0, 0, 0,  0, 0, 1, 0, 0,  0, 0, 0, 0, 0,  0, 0, 0, 0, 0}}, // 98
    {"wood1", "$path.filters$/wood.filter", 5, 5, {1, 0, 2, 0, 1,  1, 0, 2, 0, 1,  1, 0, 2, 0, 1,  1, 0, 2, 0, 1,  1, 0, 2, 0, 1}}, // 99
};
// clang-format on
static_assert(sizeof filters / sizeof filters[0] == 100, "the filter table has 100 rows");

static struct {
    char file[STRING_MAX] = "$path.filters$/null.filter";
    char name[STRING_MAX] = "<unknown>";
    int32_t iterations = 4;
} data;

// The current kernel, kept for the rest of the run.
static double local_filter[FILTER_CELLS];

static bitmapfx_param_t param_list[] = {
    fx_source_param_fx,
    fx_target_param_fx,
    {"file", "file name for loading & saving filters", "l*;s*", BITMAPFX_SOURCE, DTYPE_STRING,
     sizeof data.file, data.file, 0},
    {"name", "filter name for saving", "s*", BITMAPFX_SOURCE, DTYPE_STRING, sizeof data.name, data.name, 0},
    {"iterations", "number of filter iterations", nullptr, BITMAPFX_SOURCE, DTYPE_INT, sizeof data.iterations,
     &data.iterations, 0},
    bitmapfx_param_end,
};

// ---------------------------------------------------------------------------
// Filter files

// The lines of a filter file as the token writer takes them: each text with
// its count of line feeds (before it when negative, after it otherwise).
template <typename Line> static void filter_lines(const char *name, const double *weights, Line line) {
    char text[STRING_MAX];
    snprintf(text, sizeof text, "filter.name  = \"%s\"", name);
    line(1, text);
    snprintf(text, sizeof text, "filter.xsize = %d", FILTER_X);
    line(1, text);
    snprintf(text, sizeof text, "filter.ysize = %d", FILTER_Y);
    line(2, text);
    line(0, "filter.data = ");
    for (int r = 0; r < FILTER_Y; r++) {
        const double *w = weights + r * FILTER_X;
        snprintf(text, sizeof text, "\t%8.02f %8.02f %8.02f %8.02f %8.02f ", w[0], w[1], w[2], w[3], w[4]);
        line(-1, text);
    }
    line(1, nullptr);
}

// Writes a kernel as a filter file; 0 when the file cannot be opened or closed.
static int filter_write(const char *file, const char *name, const double *weights) {
    DEBFUNC_ENTER();
    xfile_t *stream = xfopen(file, "w");
    if (!stream) return 0;
    parse_init(stream);
    filter_lines(name, weights, [](int feeds, const char *text) {
        if (text)
            parse_write(feeds, "%s", text);
        else
            parse_write(feeds, nullptr);
    });
    parse_deinit(stream);
    return xfclose(stream) != -1;
}

// The bytes filter_write writes, gathered in memory: the token writer's line
// feeds around each text, and the first line feed and carriage return of a
// text dropped as it drops them.
static std::string filter_text(const char *name, const double *weights) {
    std::string bytes;
    filter_lines(name, weights, [&bytes](int feeds, const char *text) {
        bytes.append(size_t(feeds < 0 ? -feeds : 0), '\n');
        if (text) {
            std::string line = text;
            for (char c : {'\n', '\r'})
                if (const size_t at = line.find(c); at != std::string::npos) line.erase(at, 1);
            bytes += line;
        }
        bytes.append(size_t(feeds > 0 ? feeds : 0), '\n');
    });
    return bytes;
}

// Selects the last table row whose name or file matches the text.
static int filter_get(const char *name) {
    DEBFUNC_ENTER();
    for (int i = int(sizeof filters / sizeof filters[0]) - 1; i >= 0; i--) {
        const filter_t &filter = filters[i];
        if (!xstring_match(filter.name, name) && !xstring_match(filter.file, name)) continue;
        xverify(filter.xsize == FILTER_X);
        xverify(filter.ysize == FILTER_Y);
        for (int k = 0; k < FILTER_CELLS; k++)
            local_filter[k] = filter.data[k];
        return 1;
    }
    return 0;
}

// Reads a filter file into the current kernel; 0 when it cannot be opened,
// or when closing it fails.
static int filter_load(const char *file) {
    DEBFUNC_ENTER();
    xfile_t *stream = xfopen(file, "r");
    if (!stream) return 0;
    char name[STRING_MAX];
    int xsize = 0, ysize = 0;
    double weights[FILTER_CELLS];
    parse_init(stream);
    parse_read("filter.name  = %s", name);
    parse_read("filter.xsize = %d", &xsize);
    parse_read("filter.ysize = %d", &ysize);
    // Every file holds exactly one 5 x 5 kernel: a file that claims another
    // size is refused before its weights are read.
    xverify_always(xsize == FILTER_X);
    xverify_always(ysize == FILTER_Y);
    parse_read("filter.data =");
    for (double &weight : weights)
        parse_read("%lf", &weight);
    parse_deinit(stream);
    for (int k = 0; k < FILTER_CELLS; k++)
        local_filter[k] = weights[k];
    return xfclose(stream) != -1;
}

// A table row by name or file, else a filter file.
static int filter_select(const char *name_or_file) {
    return filter_get(name_or_file) || filter_load(name_or_file);
}

// ---------------------------------------------------------------------------
// The convolution
//
// Each channel is (sum of weight x value) / d, where d is the sum of the
// weights whose cells lie inside the picture. Filter files carry weights with
// two decimals, so a kernel is usually a whole number of hundredths: then the
// sums are taken in integers of hundredths and the quotient is exact (the
// "null" kernel, 0.01 x v / 0.01, gives v back). Other kernels are summed in
// doubles.

template <typename T> struct tap_t {
    int row, column;
    T weight;
};

// The weights that take part (magnitude above FILTER_EPSILON), in row order,
// and their sum.
template <typename T> struct kernel_t {
    std::vector<tap_t<T>> taps;
    T divisor = 0;
    // Hundredths only: the taps grouped by weight, so that the interior sums
    // the values of each group first (16-bit additions) and multiplies once.
    std::vector<std::pair<int32_t, std::vector<tap_t<T>>>> groups;
};

// The kernel in hundredths, when every weight is one and the sums of 8-bit
// values cannot overflow.
static bool make_hundredths(const double *weights, kernel_t<int32_t> &kernel) {
    double magnitude = 0;
    for (int k = 0; k < FILTER_CELLS; k++) {
        const double scaled = weights[k] * 100.0;
        if (fabs(weights[k]) <= FILTER_EPSILON) continue;
        // Also refuses NaN and weights too large for the 32-bit sums.
        if (!(fabs(scaled) < 2147483647.0 / 255) || !(fabs(scaled - nearbyint(scaled)) < 1e-6)) return false;
        magnitude += fabs(nearbyint(scaled));
        kernel.taps.push_back({k / FILTER_X, k % FILTER_X, int32_t(nearbyint(scaled))});
        kernel.divisor += int32_t(nearbyint(scaled));
    }
    for (const tap_t<int32_t> &tap : kernel.taps) {
        auto group = std::find_if(kernel.groups.begin(), kernel.groups.end(),
                                  [&](const auto &g) { return g.first == tap.weight; });
        if (group == kernel.groups.end()) group = kernel.groups.insert(kernel.groups.end(), {tap.weight, {}});
        group->second.push_back(tap);
    }
    return magnitude * 255 < 2147483647.0;
}

static kernel_t<double> make_kernel(const double *weights) {
    kernel_t<double> kernel;
    for (int k = 0; k < FILTER_CELLS; k++)
        if (fabs(weights[k]) > FILTER_EPSILON) {
            kernel.taps.push_back({k / FILTER_X, k % FILTER_X, weights[k]});
            kernel.divisor += weights[k];
        }
    return kernel;
}

static inline bool divisor_usable(double d) {
    return fabs(d) > FILTER_EPSILON;
}
static inline bool divisor_usable(int32_t d) {
    return d != 0;
}

static inline uint8_t filter_channel(double sum, double divisor) {
    const double value = sum / divisor;
    if (value > 255) return 255;
    if (value < 0) return 0;
    return uint8_t(xmath_to_int(value)); // NaN (from weights of a file) gives 0
}

// One position near or beyond the edge: the weights that fall outside are
// taken off the divisor. When the divisor comes out about 0 the channels of
// the previous position (`last`) stay; otherwise they become this position's.
template <typename T>
static void filter_edge_position(const bitmap *source, const kernel_t<T> &kernel, int x, int y,
                                 uint8_t last[3]) {
    const int xsize = bitmap_xsize(source), ysize = bitmap_ysize(source), channels = bitmap_channels(source);
    T d = kernel.divisor, sum[3] = {0, 0, 0};
    for (const tap_t<T> &tap : kernel.taps) {
        const int sx = x + tap.column - 2, sy = y + tap.row - 2;
        if (sx < 0 || sx >= xsize || sy < 0 || sy >= ysize) {
            d = d - tap.weight;
            continue;
        }
        const uint8_t *p = fx_row(source, sy) + sx * channels;
        for (int k = 0; k < 3; k++)
            sum[k] += tap.weight * T(p[k]);
    }
    if (divisor_usable(d))
        for (int k = 0; k < 3; k++)
            last[k] = filter_channel(double(sum[k]), double(d));
}

// Rows are converted once to the sums' own type: doubles, or 16 bits for
// the hundredths (25 values of 255 fit).
template <typename T> struct row_type { using type = double; };
template <> struct row_type<int32_t> { using type = uint16_t; };

// The row loops of the interior, vectorised (the build's optimisation level
// leaves loops of unknown length scalar); each element keeps its own order.
// The switch is GCC's; clang vectorises such loops at -O2 by itself.
#if defined(__clang__)
#define VECTORISED_LOOP
#else
#define VECTORISED_LOOP [[gnu::optimize("vect-cost-model=dynamic")]]
#endif
VECTORISED_LOOP static void add_row(uint16_t *__restrict sum, const uint16_t *__restrict in, size_t count) {
    for (size_t j = 0; j < count; j++)
        sum[j] = uint16_t(sum[j] + in[j]);
}
VECTORISED_LOOP static void multiply_add_row(int32_t *__restrict sum, const uint16_t *__restrict in,
                                             int32_t weight, size_t count) {
    for (size_t j = 0; j < count; j++)
        sum[j] += weight * int32_t(in[j]);
}

VECTORISED_LOOP static void multiply_add_row(double *__restrict sum, const double *__restrict in,
                                             double weight, size_t count) {
    for (size_t j = 0; j < count; j++)
        sum[j] += weight * in[j];
}

// The interior sums of one row in doubles: tap by tap, in row order.
template <typename Row>
static void interior_sums(const kernel_t<double> &kernel, Row row_of, int y, std::vector<double> &sum,
                          std::vector<uint16_t> &) {
    std::fill(sum.begin(), sum.end(), 0.0);
    const size_t count = sum.size();
    for (const tap_t<double> &tap : kernel.taps) {
        multiply_add_row(sum.data(), row_of(y + tap.row - 2) + size_t(tap.column) * 3, tap.weight, count);
    }
}

// The interior sums of one row in hundredths: exact, so grouped by weight.
template <typename Row>
static void interior_sums(const kernel_t<int32_t> &kernel, Row row_of, int y, std::vector<int32_t> &sum,
                          std::vector<uint16_t> &group_sum) {
    std::fill(sum.begin(), sum.end(), 0);
    const size_t count = sum.size();
    group_sum.resize(count);
    for (const auto &[weight, taps] : kernel.groups) {
        std::fill(group_sum.begin(), group_sum.end(), uint16_t(0));
        for (const tap_t<int32_t> &tap : taps)
            add_row(group_sum.data(), row_of(y + tap.row - 2) + size_t(tap.column) * 3, count);
        multiply_add_row(sum.data(), group_sum.data(), weight, count);
    }
}

// One pass over the positions from (-5, -5) to (width + 4, height + 4) in row
// order; only those inside the target are written. Where the whole window
// lies inside, every weight takes part: those rows are summed tap by tap over
// converted rows, in the same order as at the edge.
template <typename T>
static void filter_pass(const bitmap *source, bitmap *target, const kernel_t<T> &kernel,
                        progress_t *progress) {
    const int xsize = bitmap_xsize(source), ysize = bitmap_ysize(source), channels = bitmap_channels(source);
    const int inner = xsize - 4; // interior columns 2 .. xsize - 3
    using R = typename row_type<T>::type;
    std::vector<R> rows[FILTER_Y];
    std::vector<T> sum(size_t(inner > 0 ? inner : 0) * 3);
    std::vector<uint16_t> group_sum;
    int converted[FILTER_Y] = {-1, -1, -1, -1, -1};
    auto row_of = [&](int sy) -> const R * {
        std::vector<R> &row = rows[sy % FILTER_Y];
        if (converted[sy % FILTER_Y] != sy) {
            row.resize(size_t(xsize) * 3);
            const uint8_t *p = fx_row(source, sy);
            for (int x = 0; x < xsize; x++, p += channels)
                for (int k = 0; k < 3; k++)
                    row[size_t(x) * 3 + size_t(k)] = R(p[k]);
            converted[sy % FILTER_Y] = sy;
        }
        return row.data();
    };
    const double divisor = double(kernel.divisor);
    uint8_t last[3] = {0, 0, 0};
    for (int y = -5; y < ysize + 5; y++) {
        if (y > 0) progress_add(progress, y, ysize + 5);
        const bool interior_row = y >= 2 && y <= ysize - 3 && inner > 0;
        for (int x = -5; x < xsize + 5; x++) {
            if (interior_row && x == 2) {
                interior_sums(kernel, row_of, y, sum, group_sum);
                uint8_t *out = fx_row(target, y) + 2 * channels;
                for (int i = 0; i < inner; i++, out += channels)
                    for (int k = 0; k < 3; k++)
                        out[k] = filter_channel(double(sum[size_t(i) * 3 + size_t(k)]), divisor);
                const uint8_t *end = out - channels;
                last[0] = end[0], last[1] = end[1], last[2] = end[2];
                x = xsize - 3;
                continue;
            }
            filter_edge_position(source, kernel, x, y, last);
            if (x >= 0 && x < xsize && y >= 0 && y < ysize) {
                uint8_t *out = fx_row(target, y) + x * channels;
                out[0] = last[0], out[1] = last[1], out[2] = last[2];
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Procedures

static int run_effect(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    const bitmap *sbitmap = static_cast<const bitmap *>(bitmapfx_talk(self, "source_bitmap", nullptr));
    bitmap_verify(sbitmap);
    // The settings are checked first, so that an image of any size gets the same answer.
    xverify_always(data.iterations > 0);
    progress_t *progress = progress_init(effect_name, data.file);
    // An image no larger than the kernel stays as it is: the raytracer runs
    // this effect as a background on images of any size.
    if (bitmap_xsize(sbitmap) <= FILTER_X || bitmap_ysize(sbitmap) <= FILTER_Y) {
        progress_deinit(progress);
        bitmapfx_talk(self, "target_bitmap", bitmap_dup(sbitmap));
        return 1;
    }
    if (!xstring_compare(data.file, null_filter)) {
        XVERBOSE("automatically loading filter '%s'", data.file);
        if (!filter_select(data.file)) XWARNING("failed to load filter '%s'", data.file);
    }
    bitmap *target = bitmap_dup(sbitmap);
    const kernel_t<double> kernel = make_kernel(local_filter);
    if (fabs(kernel.divisor) < FILTER_EPSILON) XERROR("too small epsilon divisor (%f)", kernel.divisor);
    // Every pass reads the unchanged source and so gives the same image: one
    // pass makes the result of all of them.
    progress_reset(progress);
    kernel_t<int32_t> hundredths;
    if (make_hundredths(local_filter, hundredths) && hundredths.divisor != 0)
        filter_pass(sbitmap, target, hundredths, progress);
    else
        filter_pass(sbitmap, target, kernel, progress);
    progress_deinit(progress);
    bitmapfx_talk(self, "target_bitmap", target);
    return 1;
}

static int run_rand(bitmapfx_driver_t *) {
    DEBFUNC_ENTER();
    filter_load(filters[xrand_mm(0, 100)].file);
    return 1;
}

static int run_init(bitmapfx_driver_t *) {
    DEBFUNC_ENTER();
    for (int i = int(sizeof filters / sizeof filters[0]) - 1; i >= 0; i--) {
        const filter_t &filter = filters[i];
        const char *name = filter.name ? filter.name : "unknown";
        // A file that holds the row already is left alone: a run costs one
        // read per file, not a new file, its sync and rename.
        const std::string bytes = filter_text(name, filter.data);
        if (!xfholds(filter.file, bytes.data(), bytes.size()) && !filter_write(filter.file, name, filter.data))
            XERROR("failed to save filter '%s' ('%s')", filter.file, name);
        XVERBOSE("refreshing filter '%s' ('%s')", filter.file, name);
    }
    snprintf(data.file, sizeof data.file, "%s", standard_filter);
    XVERBOSE("using filter '%s' as standard filter", data.file);
    return 1;
}

static int run_load(bitmapfx_driver_t *) {
    DEBFUNC_ENTER();
    const char *filename = data.file;
    xverify_always(filename && xstrlen(filename) > 0);
    if (!filter_select(filename)) XERROR("can't load filter '%s'", filename);
    return 1;
}

static int run_save(bitmapfx_driver_t *) {
    DEBFUNC_ENTER();
    const char *file = data.file, *name = data.name;
    xverify_always(file && xstrlen(file) > 0);
    xverify_always(name && xstrlen(name) > 0);
    if (!filter_write(file, name, local_filter)) XERROR("can't save filter '%s' ('%s')", file, name);
    return 1;
}

static const bitmapfx_proc_t proc_list[] = {
    {"fx", "run the effect", run_effect},    {"rand", "randomize effect data", run_rand},
    {"init", "initialize effect", run_init}, {"load", "load a filter", run_load},
    {"save", "save a filter", run_save},     {nullptr, nullptr, nullptr},
};

static bitmapfx_driver_t driver = {
    nullptr, 0, effect_name, effect_file, effect_preset, effect_comment, supported, param_list, proc_list,
};

bitmapfx_driver_t *bitmapfx_drv_filter = &driver;
