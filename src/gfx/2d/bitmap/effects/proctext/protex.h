// The common frame of the procedural textures: each texture describes itself
// by a record (how a pixel maps to a point of texture space, its blend colours
// and its shader) and a parameter table of rows pointing into its settings;
// the frame runs the per-pixel loop, and the helpers below hold what the
// shaders share (held noise table, colour rule, random colours, table rows).
#pragma once

#include "gfx/2d/bitmap/bitmapfx.h"
#include "xmath/xnoise.h"
#include "xmath/xvector.h"

#include <array>
#include <cstdint>

using protex_colour_t = std::array<double, 3>;

// The noise of one pixel. The table is fetched at the first sample and held
// for the others: nothing between two samples of one shader allocates in the
// system cache, while the colour lookup after them may (it loads the pigment
// map on first use), so the frame starts a new holder for every pixel.
struct protex_noise_t {
    const double *table = nullptr;

    double operator()(const dvector3 &point) {
        if (!table) table = xnoise_table();
        return xnoise_at(table, &point);
    }
    double turbulence(const dvector3 &point, int octaves) {
        if (octaves <= 0) return 0.0; // no sample, so no table either
        if (!table) table = xnoise_table();
        return xnoise_turbulence_at(table, &point, octaves);
    }
};

// How a pixel becomes a point (vs: the texture's "vscale"; u = x / xsize,
// w = y / ysize, m the mean of the source pixel's three channels).
enum class protex_mapping_t {
    uwu,     // (u vs, w vs, u vs)
    uuw,     // (u vs, u vs, w vs)
    wuu,     // (w vs, u vs, u vs)
    uw1,     // (u vs, w vs, 1)
    wu1,     // (w vs, u vs, 1)
    umw,     // (u vs, m vs, w vs)
    fractal, // (u vs + vplus, w vs + vplus, w vs + vplus)
};

// The colour starts as the source pixel's (0..1 per channel); the shader
// sets it from the point.
using protex_shader_t = void (*)(protex_noise_t &noise, const dvector3 &point, protex_colour_t &colour);

struct protex_texture_t {
    protex_mapping_t mapping;
    const double *vscale;
    const double *vplus;       // the fractal mapping's offset, else NULL
    const rgbscalar_t *sblend; // share of the source in the output
    const rgbscalar_t *tblend; // share of the texture; NULL: the colour is written unblended
    void (*check)(const bitmapfx_driver_t *self); // refuses unusable settings and prepares a run, or NULL
    protex_shader_t shade;
};

// The "fx" procedure of every texture.
int protex_run(bitmapfx_driver_t *self, const protex_texture_t &texture);

template <const protex_texture_t &texture> int protex_fx(bitmapfx_driver_t *self) {
    return protex_run(self, texture);
}

// The two procedures of a texture, "fx" and its own "rand".
template <const protex_texture_t &texture, bitmapfx_func_t randomize> struct protex_procs {
    static constexpr bitmapfx_proc_t list[] = {
        {"fx", "run the effect", protex_fx<texture>},
        {"rand", "randomize effect data", randomize},
        {nullptr, nullptr, nullptr},
    };
};

extern const char *const protex_supported[];

constexpr bitmapfx_driver_t protex_driver(const char *name, const char *file, const char *preset,
                                          const char *comments, bitmapfx_param_t *params,
                                          const bitmapfx_proc_t *procs) {
    return {nullptr, 0, name, file, preset, comments, protex_supported, params, procs};
}

// ---- Colours ------------------------------------------------------------------------
constexpr rgbscalar_t protex_sblend = {0.05, 0.05, 0.05};
constexpr rgbscalar_t protex_tblend = {0.95, 0.95, 0.95};

inline protex_colour_t protex_rgb(const rgbscalar_t &c) {
    return {c.r, c.g, c.b};
}
// v a + (1 - v) b, component by component.
inline protex_colour_t protex_mix(double v, const protex_colour_t &a, const protex_colour_t &b) {
    return {v * a[0] + (1.0 - v) * b[0], v * a[1] + (1.0 - v) * b[1], v * a[2] + (1.0 - v) * b[2]};
}
// The pigment map's colour for v, when the map brackets v.
bool protex_pigment(double v, protex_colour_t &colour);
// The colour rule of most shaders: the pigment colour, else the mix of the two.
void protex_colour_rule(double v, const rgbscalar_t &basic, const rgbscalar_t &strip,
                        protex_colour_t &colour);
// Draws the three components from [0, 1).
void protex_rand_colour(rgbscalar_t &colour);

// ---- Parameter rows -------------------------------------------------------------------
// The two bitmaps apply to "fx" alone, so "rand" runs without a source.
constexpr bitmapfx_param_t protex_fx_only(bitmapfx_param_t row) {
    row.access = "fx";
    return row;
}
constexpr bitmapfx_param_t protex_source_row = protex_fx_only(bitmapfx_source_param);
constexpr bitmapfx_param_t protex_target_row = protex_fx_only(bitmapfx_target_param);

// The settings: flags 0, every procedure.
constexpr bitmapfx_param_t protex_double(const char *key, const char *help, double *field) {
    return {key, help, nullptr, 0, DTYPE_DOUBLE, sizeof *field, field, 0};
}
constexpr bitmapfx_param_t protex_int(const char *key, const char *help, int32_t *field) {
    return {key, help, nullptr, 0, DTYPE_INT, sizeof *field, field, 0};
}
constexpr bitmapfx_param_t protex_bool(const char *key, const char *help, int32_t *field) {
    return {key, help, nullptr, 0, DTYPE_BOOL, sizeof *field, field, 0};
}
constexpr bitmapfx_param_t protex_color(const char *key, const char *help, rgbscalar_t *field) {
    return {key, help, nullptr, 0, DTYPE_RGBSCALAR, sizeof *field, field, 0};
}
constexpr const char protex_help_vscale[] = "vector scaling size";
constexpr bitmapfx_param_t protex_sblend_row(rgbscalar_t *field) {
    return protex_color("sblend", "source blending color percentage", field);
}
constexpr bitmapfx_param_t protex_tblend_row(rgbscalar_t *field) {
    return protex_color("tblend", "target blending color percentage", field);
}

// ---- Points ---------------------------------------------------------------------------
inline dvector3 protex_scale(const dvector3 &p, double k) {
    return {p.x * k, p.y * k, p.z * k};
}
