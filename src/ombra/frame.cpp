// The renderer's frame buffer and its shared globals. frame_init sizes the
// frame and allocates its pixels padded to a multiple of 16 bytes; only
// 32-bit frames are made, since the rasteriser writes 32-bit words, and the
// sides stay within what a 16.16 screen column can hold.
#include "ombra/ombra.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"

namespace ombra {

world_t world;
vis_t vis;
frame_t frame;
camera_t camera;
color_mask_t colormask;
::colormap *colormap;
int user;
int mipmaps;
::mipmap **mipmap_list;
uint8_t trans_table[65536];

[[maybe_unused]] static const char *source_ident = "OmbraRender::frame";

static int frame_padding; // bytes added by the last align_frame

// The pixel bytes plus padding: p starts at a sixteenth of them and grows
// until the total is a multiple of 16.
static size_t align_frame(int tsize) {
    int p = tsize / 16;
    while ((tsize + p) % 16 != 0)
        p++;
    frame_padding = p;
    return static_cast<size_t>(tsize) + static_cast<size_t>(p);
}

void frame_init(int xsize, int ysize, int bpp) {
    DEBFUNC_ENTER();
    xverify_always(xsize > 0);
    xverify_always(ysize > 0);
    xverify_always(bpp > 0);
    if (bpp != 32) XERROR("frame of %d bpp cannot be drawn into, the renderer draws 32 bpp frames only", bpp);
    if (xsize > MAX_FRAME_SIZE || ysize > MAX_FRAME_SIZE)
        XERROR("frame of %dx%d pixels is too large, at most %d pixels a side", xsize, ysize, MAX_FRAME_SIZE);
    const int64_t tsize = int64_t(xsize) * ysize * (bpp / 8);
    if (tsize > 0x7fffffff / 2) XERROR("frame of %dx%d pixels is too large", xsize, ysize);

    frame.xsize = xsize;
    frame.ysize = ysize;
    frame.bpp = bpp;
    frame.tsize = static_cast<int>(tsize);
    frame.xscale = static_cast<float>(xsize / 2);
    frame.yscale = static_cast<float>(ysize / 2);
    frame.xcenter = frame.xscale - 0.5f;
    frame.ycenter = frame.yscale - 0.5f;
    frame.bits = static_cast<uint8_t *>(xmalloc(align_frame(frame.tsize)));
    xmemset(frame.bits, 0, static_cast<size_t>(frame.tsize));
    XVERBOSE("aligning frame size with %d bytes", frame_padding);
    frame.mblur = nullptr;
}

} // namespace ombra
