// The application's image file drivers in registration order, older first:
// the registry searches newest first, so "targa", which the default image
// names reach, is found before the others.
#include "gfx/2d/bitmap/bitmapio.h"

#include "core/message.h"

[[maybe_unused]] static const char *source_ident = "bitmapio";

bitmapio_driver_t *const bitmapio_application_drivers[] = {
    bitmapio_drv_bmp,
    bitmapio_drv_targa,
    nullptr,
};

void bitmapio_register_application_drivers() {
    DEBFUNC_ENTER();
    for (bitmapio_driver_t *const *driver = bitmapio_application_drivers; *driver; ++driver)
        bitmapio_register_driver(*driver);
}
