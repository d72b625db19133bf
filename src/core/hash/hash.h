// CRC-32 (the standard reflected polynomial 0xEDB88320) of buffers, strings
// and streams; its table lives in the system cache and is rebuilt after an
// eviction.
#pragma once

#include "core/wren.h"

#include <cstdint>

struct xfile_t;

uint32_t hash_compute(const void *source, int length);
uint32_t hash_string(const char *string);
uint32_t hash_stream(xfile_t *stream);
