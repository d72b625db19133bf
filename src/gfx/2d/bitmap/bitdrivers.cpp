// The application's image file drivers in registration order, older first:
// the registry searches newest first, so "targa", which the default image
// names reach, is found before the others. Beside it, the depths each saver
// writes, so that a save it would refuse is known before any image is made.
#include "gfx/2d/bitmap/bitmapio.h"

#include "core/message.h"

#include <array>
#include <cstdio>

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

// The savers that write some depths only: each refuses any other before it
// opens a file. A saver missing here writes every depth.
struct save_depths_t {
    bitmapio_driver_t *const *driver;
    std::array<int, 5> depths; // unused places hold 0
    const char *words;         // the same in words
};
static constexpr save_depths_t save_depths[] = {
    {&bitmapio_drv_psa, {24}, "24"},
    {&bitmapio_drv_psb, {24}, "24"},
    {&bitmapio_drv_psc, {24}, "24"},
    {&bitmapio_drv_pcx, {8, 24}, "8 or 24"},
    {&bitmapio_drv_bmp, {8, 24}, "8 or 24"},
    {&bitmapio_drv_alchemy, {8, 24}, "8 or 24"},
    {&bitmapio_drv_ppm, {8, 24, 32}, "8, 24 or 32"},
};

const char *bitmapio_save_refusal(const bitmapio_driver_t *driver, int bpp) {
    DEBFUNC_ENTER();
    static char reason[256];
    if (!driver) return nullptr;
    if (!driver->save) {
        snprintf(reason, sizeof reason, "'%s' does not support saving", driver->name);
        return reason;
    }
    for (const save_depths_t &row : save_depths) {
        if (*row.driver != driver) continue;
        for (int depth : row.depths)
            if (depth != 0 && depth == bpp) return nullptr;
        snprintf(reason, sizeof reason, "the %s format holds %s bits per pixel, not %d", driver->name,
                 row.words, bpp);
        return reason;
    }
    return nullptr;
}
