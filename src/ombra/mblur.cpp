// Motion blur: each new frame is averaged in place with a kept history frame
// just before it is shown, so moving edges leave a trail. Double blurring
// keeps the shown frame as the next history; triple blurring averages it into
// the history instead, which then lags further behind. Bytes are averaged
// without carries between them; 8-bit frames use a table of byte averages.
#include "ombra/ombra.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"
#include "file/config.h"

namespace ombra {

[[maybe_unused]] static const char *source_ident = "OmbraRender::motion-blur";

static int32_t triple_mblur; // a boolean of the configuration

void mblur_init() {
    DEBFUNC_ENTER();
    triple_mblur = 0;
    config_get("ombra.motion-blur", "triple", DTYPE_BOOL, sizeof triple_mblur, &triple_mblur);
    if (triple_mblur)
        XVERBOSE("motion-blurring is set to tripple-blurring");
    else
        XVERBOSE("motion-blurring is set to double-blurring");
    for (int current = 0; current < 256; current++)
        for (int history = 0; history < 256; history++)
            trans_table[current * 256 + history] = static_cast<uint8_t>((current + history) >> 1);
}

void mblur_switch(int mode) {
    DEBFUNC_ENTER();
    if (mode == -1) mode = frame.mblur ? 0 : 1;
    if (mode == 0) {
        if (frame.mblur) xfree(frame.mblur);
        frame.mblur = nullptr;
    } else if (mode == 1) {
        if (!frame.mblur) frame.mblur = static_cast<uint8_t *>(xcalloc(1, static_cast<size_t>(frame.tsize)));
    } else {
        XERROR("xassert(%s) failed", "0");
    }
}

static inline uint32_t average32(uint32_t a, uint32_t b) {
    return ((a >> 1) & 0x7f7f7f7f) + ((b >> 1) & 0x7f7f7f7f);
}

static inline uint16_t average16(uint32_t a, uint32_t b) {
    return static_cast<uint16_t>(((a & 0xf7df) + (b & 0xf7df)) >> 1);
}

template <typename Pixel, typename Average> static void blend(frame_t *frame, Average average) {
    Pixel *current = reinterpret_cast<Pixel *>(frame->bits);
    Pixel *history = reinterpret_cast<Pixel *>(frame->mblur);
    const int64_t count = frame->tsize / int64_t(sizeof(Pixel));
    for (int64_t i = count - 1; i >= 0; i--) {
        current[i] = average(current[i], history[i]);
        if (triple_mblur) history[i] = average(current[i], history[i]);
    }
    if (!triple_mblur) xmemcpy(frame->mblur, frame->bits, static_cast<size_t>(frame->tsize));
}

uint8_t *mblur_frame(frame_t *frame) {
    xverify(frame);
    xverify(frame->bits);
    if (!frame->mblur) return frame->bits;
    switch (frame->bpp) {
    case 32:
        blend<uint32_t>(frame, average32);
        break;
    case 16:
        blend<uint16_t>(frame, average16);
        break;
    case 8:
        blend<uint8_t>(frame, [](uint8_t a, uint8_t b) { return trans_table[a * 256 + b]; });
        break;
    default:
        XERROR("xassert(%s) failed", "0");
    }
    return frame->bits;
}

} // namespace ombra
