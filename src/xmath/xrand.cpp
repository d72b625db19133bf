// The process-wide random generator: an additive-feedback generator over a
// table of 32-bit words (front word += rear word, result the sum shifted right
// by one bit), five table sizes chosen by the size of the state array, and a
// linear congruential step that fills the table from a seed. All word
// arithmetic is unsigned 32-bit, so a seed gives the same sequence on every
// host. xrand_init seeds it from the clock, the process or the configuration.
#include "xmath/xrand.h"

#include "core/dtype.h"
#include "core/message.h"
#include "file/config.h"
#include "platform/system.h"
#include "xmath/xmath.h"

#include <array>
#include <cstdio>
#include <ctime>

static const char *source_ident = "rand";

static constexpr int max_types = 5;
static constexpr std::array<int, max_types> degrees = {0, 7, 15, 31, 63};
static constexpr std::array<int, max_types> seps = {0, 3, 1, 3, 1};
// Smallest state array (bytes) of each type.
static constexpr std::array<int, max_types> breaks = {8, 32, 64, 128, 256};

static constexpr const char *seed_header = "*.runtime.random-seeds";

// The built-in state: the position word of type 3, then its 31 table words.
static uint32_t randtbl[32] = {
    3,          0x9a319039, 0x32d9c024, 0x9b663182, 0x5da1f342, 0xde3b81e0, 0xdf0a6fb5, 0xf103bc02,
    0x48f340fb, 0x7449e56b, 0xbeb1dbb0, 0xab5c5918, 0x946554fd, 0x8c2e680f, 0xeb3d799f, 0xb11ee0b7,
    0x2d436b86, 0xda672e2a, 0x1588ca88, 0xe369735d, 0x904f35f7, 0xd7158fd6, 0x6fa6f051, 0x616e6b96,
    0xac94efdc, 0x36413f93, 0xc622c298, 0xf5a42ab8, 0x8a88d77b, 0xf5ad9d0e, 0x8999220b, 0x27fb47b9,
};

static uint32_t *state = randtbl + 1;
static uint32_t *fptr = randtbl + 1 + 3;
static uint32_t *rptr = randtbl + 1;
static uint32_t *end_ptr = randtbl + 1 + 31;
static int rand_type = 3;
static int rand_deg = 31;
static int rand_sep = 3;
static int initialized = 0;

// Gaussian pair: phase 1 while the second value of the pair is pending.
static int phase = 0;
static double V1, V2, S;

// The position word records the type and the rear pointer's place.
static uint32_t position_word() {
    if (rand_type == 0) return 0;
    return static_cast<uint32_t>(max_types * (rptr - state) + rand_type);
}

static uint32_t raw_step() {
    if (rand_type == 0) {
        state[0] = (state[0] * 1103515245u + 12345u) & 0x7fffffffu;
        return state[0];
    }
    *fptr += *rptr;
    const uint32_t i = *fptr >> 1;
    if (++fptr >= end_ptr) {
        fptr = state;
        ++rptr;
    } else if (++rptr >= end_ptr) {
        rptr = state;
    }
    return i;
}

static void seed_state(uint32_t seed) {
    DEBFUNC_ENTER();
    state[0] = seed;
    if (rand_type == 0) return;
    for (int i = 1; i < rand_deg; i++)
        state[i] = 1103515245u * state[i - 1] + 12345u;
    fptr = state + rand_sep;
    rptr = state;
    for (int i = 0; i < 10 * rand_deg; i++)
        raw_step();
}

static void select_type(int type) {
    rand_type = type;
    rand_deg = degrees[type];
    rand_sep = seps[type];
}

// time x |clock| x |pid| with 32-bit wrap-around.
static uint32_t clock_seed() {
    DEBFUNC_ENTER();
    const auto magnitude = [](long long v) {
        const uint32_t u = static_cast<uint32_t>(v);
        return v < 0 ? 0u - u : u;
    };
    const uint32_t t = static_cast<uint32_t>(time(nullptr));
    return t * magnitude(clock()) * magnitude(system_getpid());
}

void xrand_init() {
    DEBFUNC_ENTER();
    uint32_t seed = clock_seed();
    uint32_t value = 0;
    if (config_get(seed_header, "seed.rand", DTYPE_UINT, sizeof value, &value)) seed = value;
    uint32_t saved = 0;
    config_get(seed_header, "seed.save", DTYPE_UINT, sizeof saved, &saved);
    int incr = 0;
    config_get(seed_header, "seed.incr", DTYPE_BOOL, sizeof incr, &incr);
    if (incr) seed += saved;

    if (initialized) XWARNING("re-initializing random seed");
    XVERBOSE("using seed 0x%08x for randomizer", seed);

    char text[16];
    snprintf(text, sizeof text, "%u", seed);
    if (!config_put(seed_header, "seed.save", text)) XWARNING("failed to store random seed to configuration");

    initialized = 1;
    seed_state(seed);
}

int32_t xrandom() {
    DEBFUNC_ENTER();
    xverify(initialized);
    return static_cast<int32_t>(raw_step());
}

int32_t xrand() {
    DEBFUNC_ENTER();
    xverify(initialized);
    return static_cast<int32_t>(raw_step() % 2147483647u);
}

double xrand_fmm(double min, double max) {
    DEBFUNC_ENTER();
    xverify(initialized);
    xverify(max > min);
    const double r = min + (max - min) * (xrand() / 2147483648.0);
    xverify(min < max);
    return r;
}

int xrand_mm(int min, int max) {
    DEBFUNC_ENTER();
    xverify(initialized);
    xverify(max > min);
    const int r = static_cast<int>(xrand_fmm(static_cast<double>(min), static_cast<double>(max)));
    xverify(min < max);
    return r;
}

int xrand_bool() {
    DEBFUNC_ENTER();
    xverify(initialized);
    return xrand_mm(0, 100) > 50 ? 1 : 0;
}

double xrand_gauss() {
    DEBFUNC_ENTER();
    xverify(initialized);
    if (phase == 1) {
        phase = 0;
        return V2 * xsqrt(-2.0 * xlog(S) / S);
    }
    do {
        V1 = 2.0 * (xrand() / 2147483647.0) - 1.0;
        V2 = 2.0 * (xrand() / 2147483647.0) - 1.0;
        S = V1 * V1 + V2 * V2;
    } while (!(S > 0.0 && S < 1.0));
    phase = 1;
    return V1 * xsqrt(-2.0 * xlog(S) / S);
}

uint32_t *xrandom_initstate(uint32_t seed, uint32_t *array, int size) {
    DEBFUNC_ENTER();
    xverify(initialized);
    xverify(array);
    uint32_t *previous = state - 1;
    state[-1] = position_word();
    if (size < breaks[0]) XERROR("xrand: not enough state (%d bytes); ignored.\n", size);
    int type = max_types - 1;
    while (size < breaks[type])
        type--;
    select_type(type);
    state = array + 1;
    end_ptr = state + rand_deg;
    seed_state(seed);
    state[-1] = position_word();
    return previous;
}

// Only a position word that names a type and a rear index inside its table is
// taken; anything else would move the pointers outside the array.
uint32_t *xrandom_setstate(uint32_t *array) {
    DEBFUNC_ENTER();
    xverify(initialized);
    xverify(array);
    uint32_t *previous = state - 1;
    state[-1] = position_word();
    const int32_t word = static_cast<int32_t>(array[0]);
    const int32_t type = word % max_types;
    const int32_t rear = word / max_types;
    if (type < 0 || type >= max_types || rear < 0 || (type == 0 ? rear != 0 : rear >= degrees[type]))
        XERROR("state info corrupted; not changed");
    select_type(type);
    state = array + 1;
    if (rand_type != 0) {
        rptr = state + rear;
        fptr = state + (rear + rand_sep) % rand_deg;
    }
    end_ptr = state + rand_deg;
    return previous;
}
