// Effect runs with depth negotiation: the input depth is the bitmap's own
// when an "in" pattern of the effect names it, else the highest depth that
// one names; the image is converted to it, handed to the effect through
// "source_bitmap", its "fx" procedure runs, and the result taken from
// "target_bitmap" is converted back to the caller's depth. After a run the
// driver holds neither the working copy nor the result.
#include "gfx/2d/bitmap/bitmapfx_internal.h"

#include "core/message.h"
#include "core/xstring.h"
#include "gfx/2d/bitmap/bitconv.h"
#include "gfx/2d/bitmap/bitmap.h"

#include <cstdio>

static const char *source_ident = "bitmapfx";

static const char *const source_key = "source_bitmap";
static const char *const target_key = "target_bitmap";

// Below every answer of the depth search (-1 to 63).
constexpr int NO_CONVERSION = -2;

static bool matches_input(const bitmapfx_driver_t *driver, const char *mode) {
    DEBFUNC_ENTER();
    for (const char *const *pattern = driver->supported; *pattern; pattern++)
        if (xstring_match(mode, *pattern)) return true;
    return false;
}

// NO_CONVERSION when the effect takes the bitmap's depth, else the depth to
// convert to, or -1 when it takes none (after the auto-change warning).
static int choose_depth(const bitmapfx_driver_t *driver, const bitmap *bitmap) {
    DEBFUNC_ENTER();
    const int depth = bitmap_bpp(bitmap);
    char mode[32];
    snprintf(mode, sizeof mode, "%s%lu", "in", static_cast<unsigned long>(depth));
    if (matches_input(driver, mode)) return NO_CONVERSION;
    int n = 63;
    for (; n >= 0; n--) {
        snprintf(mode, sizeof mode, "%s%d", "in", n);
        if (matches_input(driver, mode)) break;
    }
    XWARNING("doing auto-change of bitmap '%s' bits per pixel from %d to %d bpp for driver '%s'",
             bitmap_get_name(bitmap), depth, n, driver->name);
    return n;
}

static void verify_run(const bitmapfx_driver_t *driver, const bitmap *bitmap) {
    DEBFUNC_ENTER();
    xassert(driver);
    FX_VERIFY(driver->name, "driver -> name");
    FX_VERIFY(driver->param_list, "driver -> param_list");
    FX_VERIFY(driver->proc_list, "driver -> proc_list");
    FX_VERIFY(driver->supported, "driver -> supported");
    FX_CHECK(driver->supported, "driver -> supported");
    xassert(bitmap);
    bitmap_verify(bitmap);
}

// Empties "source_bitmap" so that nothing reads the freed working bitmap
// through it later (a listing, a preset, another procedure).
static void release_source(bitmapfx_driver_t *driver) {
    DEBFUNC_ENTER();
    put_parameter(driver, source_key, nullptr);
}

bitmap *bitmapfx_simple(bitmapfx_driver_t *driver, const bitmap *source) {
    DEBFUNC_ENTER();
    verify_run(driver, source);
    bitmapfx_reset(driver);
    const int depth = bitmap_bpp(source);
    const int n = choose_depth(driver, source);
    bitmap *work = nullptr;
    if (n == NO_CONVERSION) {
        work = bitmap_dup(source);
    } else {
        if (n >= 0) work = bitmap_upgrade(source, n);
        if (!work)
            XERROR("failed to re-upgrade bitmap '%s' to (resulting bpp = %d)", bitmap_get_name(source), n);
    }
    bitmapfx_talk(driver, source_key, work);
    bitmapfx_call(driver, nullptr);
    bitmap *target = static_cast<bitmap *>(bitmapfx_talk(driver, target_key, nullptr));
    // An effect that hands back its input as the result keeps it alive; the
    // conversion below may free and replace that target, so decide now.
    const bool kept = target == work;
    if (n != NO_CONVERSION) {
        XWARNING("doing auto-change of bitmap '%s' bits per pixel from %d to %d bpp for driver '%s'",
                 bitmap_get_name(target), bitmap_bpp(target), depth, driver->name);
        if (!bitmap_upgrade2(&target, depth))
            XERROR("failed to re-upgrade bitmap '%s' to (source bpp = %d)", bitmap_get_name(target), depth);
    }
    bitmapfx_reset(driver);
    release_source(driver);
    if (!kept) bitmap_kill(work);
    return target;
}

bitmap *bitmapfx_simple2(bitmapfx_driver_t *driver, bitmap **pointer) {
    DEBFUNC_ENTER();
    xassert(pointer);
    verify_run(driver, *pointer);
    bitmapfx_reset(driver);
    const int depth = bitmap_bpp(*pointer);
    const int n = choose_depth(driver, *pointer);
    if (n != NO_CONVERSION && (n < 0 || !bitmap_upgrade2(pointer, n)))
        XERROR("failed to upgrade bitmap '%s' to (resulting bpp = %d)", bitmap_get_name(*pointer), n);
    bitmap *work = *pointer;
    bitmapfx_talk(driver, source_key, work);
    bitmapfx_call(driver, nullptr);
    release_source(driver);
    bitmap *target = static_cast<bitmap *>(bitmapfx_talk_raw(driver, target_key, nullptr));
    if (work != target) bitmap_kill(work);
    *pointer = nullptr;
    if (!target) XERROR("failed to retrieve parameter '%s' in driver '%s'", target_key, driver->name);
    *pointer = target;
    if (n != NO_CONVERSION) {
        XWARNING("doing auto-change of bitmap '%s' bits per pixel from %d to %d bpp for driver '%s'",
                 bitmap_get_name(*pointer), bitmap_bpp(*pointer), depth, driver->name);
        if (!bitmap_upgrade2(pointer, depth))
            XERROR("failed to upgrade bitmap '%s' to (source bpp = %d)", bitmap_get_name(*pointer), depth);
    }
    bitmapfx_reset(driver);
    return *pointer;
}
