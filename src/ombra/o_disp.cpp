// The display output: the frame goes to the video layer. A 32-bit frame is
// shown in a 24-bit mode, so each pixel word gives its three low bytes to the
// video memory; the mode's channel layout becomes the renderer's colormask
// (and is written to "$path.tmp$/colmask.txt"), an 8-bit mode loads a palette.
#include "ombra/ombra.h"

#include "core/message.h"
#include "platform/video/video.h"

namespace ombra {

[[maybe_unused]] static const char *source_ident = "OmbraRender::display";

void display_open(frame_t *frame) {
    DEBFUNC_ENTER();
    xverify(frame);
    xverify(frame->bits);
    xverify(frame->xsize > 0);
    xverify(frame->ysize > 0);
    const int depth = frame->bpp == 32 ? 24 : frame->bpp;
    if (const char *why = video_setmode(frame->xsize, frame->ysize, depth))
        XERROR("failed to set %dx%d (%d bpp) video mode (%s)", frame->xsize, frame->ysize, depth, why);
    if (depth == 8) {
        const char *name = "$path.gfx$/colormap.asc";
        colormap = colormap_fileload(name, 0);
        if (!colormap) XERROR("failed to load colormap '%s'", name);
        video_setpal(colormap);
        return;
    }
    if (!video_get_mask(&colormask)) XERROR("xassert(%s) failed", "0");
    color_dump_mask(&colormask, "$path.tmp$/colmask.txt");
}

void display_blit(frame_t *frame) {
    DEBFUNC_ENTER();
    // The frame's own pixels, blended with the history when motion blur is on.
    const uint8_t *source = mblur_frame(frame);
    uint8_t *target = video_linear();
    xverify(source);
    xverify(target);
    const int words = frame->tsize / 4;
    for (int i = 0; i < words; i++) {
        target[0] = source[0];
        target[1] = source[1];
        target[2] = source[2];
        source += 4;
        target += 3;
    }
    video_flush();
}

void display_close() {
    DEBFUNC_ENTER();
    video_close();
}

} // namespace ombra
