// The application's effects in registration order, older first: the registry
// is searched newest first, so "null" is listed as driver 1. Each effect
// publishes its record from its own source; this list is the one place that
// names them all.
#include "gfx/2d/bitmap/bitmapfx.h"

#include "core/message.h"

[[maybe_unused]] static const char *source_ident = "bitmapfx";

// The other effects publish their records from their own sources.
extern bitmapfx_driver_t *bitmapfx_drv_fquant, *bitmapfx_drv_squant, *bitmapfx_drv_remap,
    *bitmapfx_drv_showpal;

bitmapfx_driver_t *const bitmapfx_application_effects[] = {
    bitmapfx_drv_fquant,  // "quant.fast"
    bitmapfx_drv_squant,  // "quant.slow"
    bitmapfx_drv_remap,   // "remap"
    bitmapfx_drv_showpal, // "show-palette"
    bitmapfx_drv_null,    // "null", registered last and so listed first
    nullptr,
};

void bitmapfx_register_application_effects() {
    DEBFUNC_ENTER();
    for (bitmapfx_driver_t *const *driver = bitmapfx_application_effects; *driver; ++driver)
        bitmapfx_register_driver(*driver);
}
