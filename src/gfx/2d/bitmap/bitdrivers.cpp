// The application's image file drivers in registration order, older first:
// the registry searches newest first, so "targa", which the default image
// names reach, is found before the others.
#include "gfx/2d/bitmap/bitmapio.h"

#include "core/message.h"

[[maybe_unused]] static const char *source_ident = "bitmapio";

// clang-format off
bitmapio_driver_t *const bitmapio_application_drivers[] = {
    bitmapio_drv_array, // "array"
    bitmapio_drv_sbm3, // "sbm3"
    bitmapio_drv_sbm2, // "sbm2"
    bitmapio_drv_psa, // "ascii-postscript"
    bitmapio_drv_psb, // "binary-postscript"
    bitmapio_drv_psc, // "compressed-postscript"
    bitmapio_drv_pcx, // "pcx"
    bitmapio_drv_bmp, // "windows bitmap"
    bitmapio_drv_iff, // "iff"
    bitmapio_drv_alchemy, // "alchemy"
    bitmapio_drv_ppm, // "portable pixmap"
    bitmapio_drv_targa, // "targa"
    nullptr,
};
// clang-format on

void bitmapio_register_application_drivers() {
    DEBFUNC_ENTER();
    for (bitmapio_driver_t *const *driver = bitmapio_application_drivers; *driver; ++driver)
        bitmapio_register_driver(*driver);
}
