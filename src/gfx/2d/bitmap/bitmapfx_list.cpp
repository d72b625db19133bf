// The application's effects in registration order, older first: the registry
// is searched newest first, so "null" is listed as driver 1. Each effect
// publishes its record from its own source; this list is the one place that
// names them all. An effect still to be built stands here commented out.
#include "gfx/2d/bitmap/bitmapfx.h"

#include "core/message.h"

[[maybe_unused]] static const char *source_ident = "bitmapfx";

// The effects publish their records from their own sources.
extern bitmapfx_driver_t *bitmapfx_drv_blur;
extern bitmapfx_driver_t *bitmapfx_drv_gblur;
extern bitmapfx_driver_t *bitmapfx_drv_polar;
extern bitmapfx_driver_t *bitmapfx_drv_border;
extern bitmapfx_driver_t *bitmapfx_drv_flare;
extern bitmapfx_driver_t *bitmapfx_drv_checker;
extern bitmapfx_driver_t *bitmapfx_drv_fastflare;
extern bitmapfx_driver_t *bitmapfx_drv_fliprgb;
extern bitmapfx_driver_t *bitmapfx_drv_fquant;
extern bitmapfx_driver_t *bitmapfx_drv_squant;
extern bitmapfx_driver_t *bitmapfx_drv_crop;
extern bitmapfx_driver_t *bitmapfx_drv_fnoise;
extern bitmapfx_driver_t *bitmapfx_drv_rnoise;
extern bitmapfx_driver_t *bitmapfx_drv_rainbow;
extern bitmapfx_driver_t *bitmapfx_drv_scale;
extern bitmapfx_driver_t *bitmapfx_drv_rotate;
extern bitmapfx_driver_t *bitmapfx_drv_rot180;
extern bitmapfx_driver_t *bitmapfx_drv_rot90cw;
extern bitmapfx_driver_t *bitmapfx_drv_rot90ccw;
extern bitmapfx_driver_t *bitmapfx_drv_wave;
extern bitmapfx_driver_t *bitmapfx_drv_whirl;
extern bitmapfx_driver_t *bitmapfx_drv_diffraction;
extern bitmapfx_driver_t *bitmapfx_drv_dimflash;
extern bitmapfx_driver_t *bitmapfx_drv_filter;
extern bitmapfx_driver_t *bitmapfx_drv_gamma;
extern bitmapfx_driver_t *bitmapfx_drv_lmblur;
extern bitmapfx_driver_t *bitmapfx_drv_rmblur;
extern bitmapfx_driver_t *bitmapfx_drv_zmblur;
extern bitmapfx_driver_t *bitmapfx_drv_nova;
extern bitmapfx_driver_t *bitmapfx_drv_offset;
extern bitmapfx_driver_t *bitmapfx_drv_plasma;
extern bitmapfx_driver_t *bitmapfx_drv_plasma2;
extern bitmapfx_driver_t *bitmapfx_drv_emboss;
extern bitmapfx_driver_t *bitmapfx_drv_randblur;
extern bitmapfx_driver_t *bitmapfx_drv_reaction;
extern bitmapfx_driver_t *bitmapfx_drv_illusion;
extern bitmapfx_driver_t *bitmapfx_drv_negative;
extern bitmapfx_driver_t *bitmapfx_drv_positive;
extern bitmapfx_driver_t *bitmapfx_drv_raytrace;
extern bitmapfx_driver_t *bitmapfx_drv_anaglyph;
extern bitmapfx_driver_t *bitmapfx_drv_rotscale;
extern bitmapfx_driver_t *bitmapfx_drv_rectget;
extern bitmapfx_driver_t *bitmapfx_drv_tileauto;
extern bitmapfx_driver_t *bitmapfx_drv_remap;
extern bitmapfx_driver_t *bitmapfx_drv_snow;
extern bitmapfx_driver_t *bitmapfx_drv_snr;
extern bitmapfx_driver_t *bitmapfx_drv_edgedetect;
extern bitmapfx_driver_t *bitmapfx_drv_colorblock;
extern bitmapfx_driver_t *bitmapfx_drv_showpal;
extern bitmapfx_driver_t *bitmapfx_drv_tplasma;
extern bitmapfx_driver_t *bitmapfx_drv_greyscale;
extern bitmapfx_driver_t *bitmapfx_drv_tiler;
extern bitmapfx_driver_t *bitmapfx_drv_tilerect;
extern bitmapfx_driver_t *bitmapfx_drv_randflash;
extern bitmapfx_driver_t *bitmapfx_drv_rotcenter;
extern bitmapfx_driver_t *bitmapfx_drv_invert;
extern bitmapfx_driver_t *bitmapfx_drv_fliph;
extern bitmapfx_driver_t *bitmapfx_drv_flipv;
extern bitmapfx_driver_t *bitmapfx_drv_equalize;
extern bitmapfx_driver_t *bitmapfx_drv_resize;
extern bitmapfx_driver_t *bitmapfx_drv_marble;
extern bitmapfx_driver_t *bitmapfx_drv_granite;
extern bitmapfx_driver_t *bitmapfx_drv_hwood;
extern bitmapfx_driver_t *bitmapfx_drv_vwood;
extern bitmapfx_driver_t *bitmapfx_drv_twood;
extern bitmapfx_driver_t *bitmapfx_drv_planet;
extern bitmapfx_driver_t *bitmapfx_drv_leopard;
extern bitmapfx_driver_t *bitmapfx_drv_zebra;
extern bitmapfx_driver_t *bitmapfx_drv_agate;
extern bitmapfx_driver_t *bitmapfx_drv_sinus;
extern bitmapfx_driver_t *bitmapfx_drv_onion;
extern bitmapfx_driver_t *bitmapfx_drv_fbm;
extern bitmapfx_driver_t *bitmapfx_drv_mfractal;
extern bitmapfx_driver_t *bitmapfx_drv_hmfractal;
extern bitmapfx_driver_t *bitmapfx_drv_rmfractal;
extern bitmapfx_driver_t *bitmapfx_drv_hterrain;
extern bitmapfx_driver_t *bitmapfx_drv_multicolor;

// clang-format off
bitmapfx_driver_t *const bitmapfx_application_effects[] = {
    bitmapfx_drv_blur, // "blur.simple"
    bitmapfx_drv_gblur, // "blur.gaussian"
    bitmapfx_drv_polar, // "polar"
    bitmapfx_drv_border, // "border"
    bitmapfx_drv_flare, // "flare.standard"
    bitmapfx_drv_checker, // "checker"
    bitmapfx_drv_fastflare, // "flare.fast"
    bitmapfx_drv_fliprgb, // "flip-rgb"
    bitmapfx_drv_fquant, // "quant.fast"
    bitmapfx_drv_squant, // "quant.slow"
    bitmapfx_drv_crop, // "crop"
    bitmapfx_drv_fnoise, // "noise.fractal"
    bitmapfx_drv_rnoise, // "noise.random"
    bitmapfx_drv_rainbow, // "rainbow"
    bitmapfx_drv_scale, // "scale"
    bitmapfx_drv_rotate, // "rotate.arbitrary"
    bitmapfx_drv_rot180, // "rotate.180"
    bitmapfx_drv_rot90cw, // "rotate.90.cw"
    bitmapfx_drv_rot90ccw, // "rotate.90.ccw"
    bitmapfx_drv_wave, // "wave"
    bitmapfx_drv_whirl, // "whirl"
    bitmapfx_drv_diffraction, // "diffraction"
    bitmapfx_drv_dimflash, // "dim-or-flash"
    bitmapfx_drv_filter, // "filter"
    bitmapfx_drv_gamma, // "gamma-correct"
    bitmapfx_drv_lmblur, // "motion-blur.linear"
    bitmapfx_drv_rmblur, // "motion-blur.radial"
    bitmapfx_drv_zmblur, // "motion-blur.zoom"
    bitmapfx_drv_nova, // "nova"
    bitmapfx_drv_offset, // "offset"
    bitmapfx_drv_plasma, // "plasma.standard"
    bitmapfx_drv_plasma2, // "plasma.block"
    bitmapfx_drv_emboss, // "emboss"
    bitmapfx_drv_randblur, // "blur.random"
    bitmapfx_drv_reaction, // "reaction-diffusion"
    bitmapfx_drv_illusion, // "illusion"
    bitmapfx_drv_negative, // "photo.negative"
    bitmapfx_drv_positive, // "photo.positive"
    bitmapfx_drv_raytrace, // "raytrace"
    bitmapfx_drv_anaglyph, // "anaglyph"
    bitmapfx_drv_rotscale, // "rotate.arbitrary.scale"
    bitmapfx_drv_rectget, // "rectangle.get"
    bitmapfx_drv_tileauto, // "tile.auto"
    bitmapfx_drv_remap, // "remap"
    bitmapfx_drv_snow, // "snow"
    bitmapfx_drv_snr, // "snr"
    bitmapfx_drv_edgedetect, // "edge-detect"
    bitmapfx_drv_colorblock, // "color-block"
    bitmapfx_drv_showpal, // "show-palette"
    bitmapfx_drv_tplasma, // "plasma.tile"
    bitmapfx_drv_greyscale, // "greyscale"
    bitmapfx_drv_tiler, // "tiler"
    bitmapfx_drv_tilerect, // "tile.rectangle"
    bitmapfx_drv_randflash, // "random-flash"
    bitmapfx_drv_rotcenter, // "rotate.arbitrary.centered"
    bitmapfx_drv_invert, // "invert"
    bitmapfx_drv_fliph, // "flip.horizontal"
    bitmapfx_drv_flipv, // "flip.vertical"
    bitmapfx_drv_equalize, // "equalize"
    bitmapfx_drv_resize, // "resize"
    bitmapfx_drv_marble, // "protex.marble"
    bitmapfx_drv_granite, // "protex.granite"
    bitmapfx_drv_hwood, // "protex.horizontal-wood"
    bitmapfx_drv_vwood, // "protex.vertical-wood"
    bitmapfx_drv_twood, // "protex.turbulent-wood"
    bitmapfx_drv_planet, // "protex.planet"
    bitmapfx_drv_leopard, // "protex.leopard"
    bitmapfx_drv_zebra, // "protex.zebra"
    bitmapfx_drv_agate, // "protex.agate"
    bitmapfx_drv_sinus, // "protex.sinus"
    bitmapfx_drv_onion, // "protex.onion"
    bitmapfx_drv_fbm, // "protex.fbm"
    bitmapfx_drv_mfractal, // "protex.multi-fractal"
    bitmapfx_drv_hmfractal, // "protex.hybrid-multi-fractal"
    bitmapfx_drv_rmfractal, // "protex.rigid-multi-fractal"
    bitmapfx_drv_hterrain, // "protex.hetero-terrain"
    bitmapfx_drv_multicolor, // "protex.multi-color"
    bitmapfx_drv_null, // "null"
    nullptr,
};
// clang-format on

void bitmapfx_register_application_effects() {
    DEBFUNC_ENTER();
    for (bitmapfx_driver_t *const *driver = bitmapfx_application_effects; *driver; ++driver)
        bitmapfx_register_driver(*driver);
}
