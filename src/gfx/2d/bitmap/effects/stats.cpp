// The effect "snr": grey-level statistics of an image against white (mean
// squared error, its root, and three signal-to-noise ratios in decibels),
// stored in output parameters and, on request, printed with the bitmap font
// onto a copy of the image.
#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "gfx/2d/bitmap/draw.h"
#include "gfx/2d/bitmap/effects/fx_internal.h"

#include <cmath>

[[maybe_unused]] static const char *source_ident = "bitmapfx::snr";

static const char effect_name[] = "snr";
static const char effect_file[] = "./src/gfx/2d/bitmap/effects/snr";
static const char effect_preset[] = "$path.presets$/snr.preset";
static const char effect_comment[] = "compute signal to noise ratio";
static const char *const supported[] = {"in24", "in32", "out24", "out32", nullptr};

// Settings and results share one static record. The grey weights sum to 1, so a grey level stays
// within 0..255. The five result fields are written by run_effect and then read through the output
// parameters.
static struct {
    int32_t show = 1;
    rgbscalar_t grey = {0.299, 0.587, 0.114};
    double mse = 0.0, rmse = 0.0, psnr = 0.0, snrms = 0.0, snrf = 0.0;
} data;

// Builds an output parameter of type double, flagged BITMAPFX_TARGET, that points at one result
// field, so a caller can read each figure back after "fx" has run.
#define SNR_RESULT(key, help, field)                                                                         \
    { (key), (help), nullptr, BITMAPFX_TARGET, DTYPE_DOUBLE, sizeof(field), &(field), 0 }

static bitmapfx_param_t param_list[] = {
    bitmapfx_source_param,
    bitmapfx_target_param,
    FX_PARAM("show", "show computed values", DTYPE_BOOL, data.show),
    FX_PARAM("grey", "grey color distribution factor", DTYPE_RGBSCALAR, data.grey),
    SNR_RESULT("mse", "mean squared error", data.mse),
    SNR_RESULT("rmse", "root mean squared error", data.rmse),
    SNR_RESULT("psnr", "peak-to-peak signal to noise ratio (dB)", data.psnr),
    SNR_RESULT("snrms", "mean-square signal to noise ratio (dB)", data.snrms),
    SNR_RESULT("snrf", "variance of signal to variance of error (dB)", data.snrf),
    bitmapfx_param_end,
};

// A single pass over the source builds four running sums, and all five figures come from them.
// fx_frame_begin supplies the source, target and progress; the result of fx_frame_end is the
// effect's return value.
static int run_effect(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t frame = fx_frame_begin(self);
    const bitmap *source = frame.source;
    const int xsize = bitmap_xsize(source), ysize = bitmap_ysize(source), channels = bitmap_channels(source);
    // e2 sums squared errors and se sums errors; s2 and s1 do the same for grey levels. They are
    // doubles, so large images cannot overflow them.
    double e2 = 0, se = 0, s2 = 0, s1 = 0;
    for (int y = 0; y < ysize; y++) {
        progress_add(frame.progress, y, ysize);
        const uint8_t *p = fx_row(source, y);
        for (int x = 0; x < xsize; x++, p += channels) {
            // Only the first three bytes are weighted; in a 32-bit pixel the fourth is skipped by
            // the channel stride.
            const double a = data.grey.r * p[0] + data.grey.g * p[1] + data.grey.b * p[2];
            // The error is the distance below white: a white pixel gives 0, a black one 255.
            const double error = 255 - a;
            e2 += error * error;
            se += error;
            s2 += a * a;
            s1 += a;
        }
    }
    const double n = double(xsize) * double(ysize);
    data.mse = e2 / n;
    data.rmse = sqrt(data.mse);
    // Variance is the mean of squares minus the squared mean. For two pixels with errors 0 and
    // 255, mse is 32512.5 and the mean error is 127.5, so verror is 32512.5 - 16256.25 = 16256.25.
    const double verror = data.mse - (se / n) * (se / n);
    const double vsignal = s2 / n - (s1 / n) * (s1 / n);
    // The ratios below divide by these values. A uniform image (verror 0) or an all-white one (e2
    // 0) therefore fails here.
    xverify(verror > 0.0);
    xverify(e2 > 0.0);
    // 65025 is 255 squared; the denominator is the error variance rather than mse.
    data.psnr = 10 * log10(65025 / verror);
    data.snrms = 10 * log10(s2 / e2);
    data.snrf = 10 * log10(vsignal / verror);
    if (data.show) {
        // The text lines go one font height apart, from row h down to row 5h.
        const int h = bitfont_charhgt();
        const int white = bitmap_find_color(255, 255, 255, 255, frame.target, nullptr);
        bitfont_printf(frame.target, 0, h, white, "mse = %f (mean squared error)", data.mse);
        bitfont_printf(frame.target, 0, 2 * h, white, "rmse = %f (root mean squared error)", data.rmse);
        bitfont_printf(frame.target, 0, 3 * h, white, "psnr = %f (peak-to-peak signal to noise ratio (dB))",
                       data.psnr);
        bitfont_printf(frame.target, 0, 4 * h, white, "snrms = %f (mean-square signal to noise ratio (dB))",
                       data.snrms);
        bitfont_printf(frame.target, 0, 5 * h, white,
                       "snrf = %f (variance of signal to variance of error (dB))", data.snrf);
    }
    return fx_frame_end(frame);
}

static const bitmapfx_proc_t proc_list[] = {{"fx", "run the effect", run_effect},
                                            {nullptr, nullptr, nullptr}};

static bitmapfx_driver_t driver = {
    nullptr, 0, effect_name, effect_file, effect_preset, effect_comment, supported, param_list, proc_list,
};

bitmapfx_driver_t *bitmapfx_drv_snr = &driver;
