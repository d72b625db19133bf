// The renderer's set-up once a world has loaded, in the order a host makes
// it: visibility, line test, surface cache (over the caller's block), lit
// surfaces, texture mapper writing into the frame, span buffer, polygons,
// dynamic lights and motion blur. Shared by the headless test host, the
// world fuzzing harness and the renderer benchmark.
#pragma once

#include "ombra/ombra.h"

inline void ombra_set_up_renderer(void *cache, int size) {
    using namespace ombra;
    vis_init();
    tnode_make();
    surfcache_init(cache, size);
    surface_init();
    tmap3d_init();
    texmap_set_output(&frame);
    sbuffer_init();
    polydraw_init();
    dlight_init();
    mblur_init();
}
