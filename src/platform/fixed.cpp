// 16.16 fixed point in 32-bit ints. Both helpers widen to 64 bits so that the
// intermediate product or shifted dividend never overflows; the result keeps
// the low 32 bits.
#include "platform/system.h"

#include "core/message.h"

static const char *source_ident = "platform::fixed-point";

int32_t fixmul(int32_t a, int32_t b) {
    DEBFUNC_ENTER();
    return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 16);
}

int32_t fixdiv(int32_t a, int32_t b) {
    DEBFUNC_ENTER();
    xassert(b != 0);
    return static_cast<int32_t>((static_cast<int64_t>(a) * 65536) / b);
}
