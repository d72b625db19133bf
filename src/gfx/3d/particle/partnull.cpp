// The particle-system driver "null driver": a record whose operations do nothing.
#include "gfx/3d/particle/partsys.h"

#include "core/message.h"

[[maybe_unused]] static const char *source_ident = "particle-system::null";

static int nothing_done() {
    return 0;
}

static void nothing() {}

static partsys_driver_t driver = {nullptr,      0,       "null driver", nullptr, "test driver",
                                  nothing_done, nothing, nothing_done,  nothing};

partsys_driver_t *particle_drv_null = &driver;
