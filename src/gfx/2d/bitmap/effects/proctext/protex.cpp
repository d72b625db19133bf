// The frame of the procedural textures: for every pixel the source colour and
// the pixel's position give a point of texture space (by the texture's
// mapping), the texture's shader turns the point into a colour, and the
// colour is blended with the source, clamped and truncated into channels 0 to
// 2 of a copy of the source. The shaders live in patterns.cpp and fractals.cpp.
#include "gfx/2d/bitmap/effects/proctext/protex.h"

#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitconv.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/draw.h"
#include "xmath/xmath.h"
#include "xmath/xrand.h"

// Names this module's source for the debug and message helpers.
[[maybe_unused]] static const char *source_ident = "bitmapfx::protex";

// The pixel formats this family accepts, with nullptr ending the list; protex_driver stores it in
// every texture's driver.
const char *const protex_supported[] = {"in24", "in32", "out24", "out32", nullptr};

bool protex_pigment(double v, protex_colour_t &colour) {
    double rgb[3];
    if (!pigment_find(v, rgb)) return false;
    colour = {rgb[0], rgb[1], rgb[2]};
    return true;
}

void protex_colour_rule(double v, const rgbscalar_t &basic, const rgbscalar_t &strip,
                        protex_colour_t &colour) {
    // When the pigment map has no colour for v, the two colours are mixed with v weighting basic:
    // v = 0.25 gives 0.25 basic + 0.75 strip.
    if (!protex_pigment(v, colour)) colour = protex_mix(v, protex_rgb(basic), protex_rgb(strip));
}

void protex_rand_colour(rgbscalar_t &colour) {
    colour.r = xrand_fmm(0.0, 1.0);
    colour.g = xrand_fmm(0.0, 1.0);
    colour.b = xrand_fmm(0.0, 1.0);
}

static dvector3 map_point(const protex_texture_t &texture, double u, double w,
                          const protex_colour_t &source) {
    // vscale is dereferenced for every mapping, so each texture record must point it at a setting;
    // vplus is read only by the fractal mapping.
    const double vs = *texture.vscale;
    switch (texture.mapping) {
    case protex_mapping_t::uwu:
        return {u * vs, w * vs, u * vs};
    case protex_mapping_t::uuw:
        return {u * vs, u * vs, w * vs};
    case protex_mapping_t::wuu:
        return {w * vs, u * vs, u * vs};
    case protex_mapping_t::uw1:
        return {u * vs, w * vs, 1.0};
    case protex_mapping_t::wu1:
        return {w * vs, u * vs, 1.0};
    case protex_mapping_t::umw:
        return {u * vs, (source[0] + source[1] + source[2]) / 3.0 * vs, w * vs};
    case protex_mapping_t::fractal:
        return {u * vs + *texture.vplus, w * vs + *texture.vplus, w * vs + *texture.vplus};
    }
    // Reached only if mapping holds a value outside the listed enumerators.
    return {0.0, 0.0, 0.0};
}

// Above 255 is 255, below 0 is 0, anything else truncates toward zero; NaN
// (a shader's undefined result) is 0.
static inline uint8_t channel(double value) {
    if (value > 255.0) return 255;
    if (value < 0.0) return 0;
    return static_cast<uint8_t>(xmath_to_int(value));
}

int protex_run(bitmapfx_driver_t *self, const protex_texture_t &texture) {
    DEBFUNC_ENTER();
    const bitmap *source = static_cast<const bitmap *>(bitmapfx_talk(self, "source_bitmap", nullptr));
    bitmap_verify(source);
    // The check runs before the target is duplicated, so a refusal happens before any target
    // exists.
    if (texture.check) texture.check(self);
    progress_t *progress = progress_init(self->name, self->comments);
    bitmap *target = bitmap_dup(source);
    const int xsize = bitmap_xsize(target);
    const int ysize = bitmap_ysize(target);
    const int channels = bitmap_channels(target);
    // These defaults are read only when tblend is set; without tblend the shader colour is written
    // unblended and sblend is ignored.
    const rgbscalar_t sblend = texture.sblend ? *texture.sblend : rgbscalar_t{0.0, 0.0, 0.0};
    const rgbscalar_t tblend = texture.tblend ? *texture.tblend : rgbscalar_t{1.0, 1.0, 1.0};
    const double sb[3] = {sblend.r, sblend.g, sblend.b};
    const double tb[3] = {tblend.r, tblend.g, tblend.b};
    pixeldata from, to;
    for (int y = 0; y < ysize; y++) {
        progress_add(progress, y, ysize);
        bitmap_pixeldata_setpos(source, &from, 0, y);
        bitmap_pixeldata_setpos(target, &to, 0, y);
        // w and u stay in [0, 1) because y < ysize and x < xsize.
        const double w = static_cast<double>(y) / ysize;
        for (int x = 0; x < xsize; x++) {
            const double u = static_cast<double>(x) / xsize;
            // Only channels 0 to 2 are read and written, so a 32-bit image keeps the fourth
            // channel copied by bitmap_dup.
            const protex_colour_t s = {from.raw[0] / 255.0, from.raw[1] / 255.0, from.raw[2] / 255.0};
            protex_colour_t c = s;
            const dvector3 point = map_point(texture, u, w, s);
            protex_noise_t noise;
            texture.shade(noise, point, c);
            if (texture.tblend) {
                // With s = 0.5, c = 0.8, sblend 0.05 and tblend 0.95, the channel is (0.025 +
                // 0.76) * 255 = 200.175, which is stored as 200.
                for (int k = 0; k < 3; k++)
                    to.raw[k] = channel((s[k] * sb[k] + c[k] * tb[k]) * 255.0);
            } else {
                for (int k = 0; k < 3; k++)
                    to.raw[k] = channel(c[k] * 255.0);
            }
            // Stepping by the channel count lets one loop serve both 24- and 32-bit rows.
            from.raw += channels;
            to.raw += channels;
        }
    }
    progress_deinit(progress);
    // The finished copy is handed to the driver as the target bitmap, and the run reports success
    // with 1.
    bitmapfx_talk(self, "target_bitmap", target);
    return 1;
}
