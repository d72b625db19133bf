// Lattice value noise. Each integer lattice point hashes, axis by axis, into a
// table of 512 random doubles; a point's value is the quadratic B-spline
// blend of the 27 lattice values around it. The table is a named block of the
// system cache, which may take it back at any allocation: the module keeps the
// owner variable, rebuilds the table from new draws when it has gone, and lets
// callers with many samples hold the table between two allocations (xnoise_at).
#include "xmath/xnoise.h"

#include "core/memio/xcache.h"
#include "core/message.h"
#include "xmath/xmath.h"
#include "xmath/xrand.h"

#include <array>

[[maybe_unused]] static const char *source_ident = "noise";

static constexpr int table_size = 512;
static constexpr const char *table_name = "noise_table";
static constexpr double two_pi = 6.283185307179586476925286766559;

// Owner variable of the table's block; NULL while the block does not exist.
static void *pcache = nullptr;

static double defproc() {
    return xrand_gauss();
}

// The first value drawn lands in the last entry.
static void fill(double *table, const std::array<double, table_size> &values) {
    for (int i = 0; i < table_size; i++)
        table[table_size - 1 - i] = values[i];
}

// The table. Without a generator it is built (with the default generator)
// only when the cache has no block for it; with one it is always refilled.
// The values are drawn before the block is placed (a generator may itself
// use the system cache), and the block is read from the owner variable only
// after the last call that can allocate.
static double *obtain_table(xnoise_generator_t generator) {
    DEBFUNC_ENTER();
    double *ptable = static_cast<double *>(xcache_getpointer(&pcache));
    if (ptable && !generator) return ptable;
    if (!generator) generator = defproc;
    std::array<double, table_size> values;
    for (double &value : values)
        value = generator();
    xcache_t *cache = mcache_getbase();
    if (!xcache_getpointer(&pcache))
        xcache_alloc(cache, &pcache, static_cast<int32_t>(table_size * sizeof(double)), table_name);
    ptable = static_cast<double *>(xcache_getpointer(&pcache));
    xverify(ptable);
    fill(ptable, values);
    return ptable;
}

// Lattice hash of one axis: floor(frac(n x 0.6180339) x P), in 0 to P - 1.
// n is a whole double so that no coordinate overflows an integer.
static int axis_hash(double n, int period) {
    const double y = n * 0.6180339;
    const double h = xfloor((y - xfloor(y)) * period);
    return h >= 0.0 && h < period ? static_cast<int>(h) : 0;
}

// The three hashes of the lattice coordinates n, n + 1 and n + 2 of one axis.
// Neighbouring samples mostly fall into cells met a moment ago, so each axis
// keeps the hashes of recent cells in a small direct-mapped memo keyed by the
// coordinate: a hit gives exactly what the hash arithmetic would.
template <int period> struct axis_memo_t {
    static constexpr int slots = 256;
    double key[slots];
    std::array<int, 3> hash[slots];

    axis_memo_t() {
        for (double &k : key)
            k = 0.5; // never a lattice coordinate
    }
    const std::array<int, 3> &operator()(double n) {
        // Coordinates beyond the int range (and NaN) are hashed each time.
        if (!(n > -2147483648.0 && n < 2147483647.0)) {
            scratch = {axis_hash(n, period), axis_hash(n + 1, period), axis_hash(n + 2, period)};
            return scratch;
        }
        const int slot = static_cast<int>(n) & (slots - 1);
        if (key[slot] != n) {
            key[slot] = n;
            hash[slot] = {axis_hash(n, period), axis_hash(n + 1, period), axis_hash(n + 2, period)};
        }
        return hash[slot];
    }
    std::array<int, 3> scratch;
};

static axis_memo_t<173> memo_x;
static axis_memo_t<263> memo_y;
static axis_memo_t<337> memo_z;

struct lattice_t {
    std::array<int, 3> hx, hy, hz;
    double fx, fy, fz;
};

static void locate(lattice_t &cell, const dvector3 *p) {
    const double X = xfloor(p->x);
    const double Y = xfloor(p->y);
    const double Z = xfloor(p->z);
    cell.fx = p->x - X;
    cell.fy = p->y - Y;
    cell.fz = p->z - Z;
    cell.hx = memo_x(X);
    cell.hy = memo_y(Y);
    cell.hz = memo_z(Z);
}

static std::array<double, 3> weights(double f) {
    return {0.5 * f * f - f + 0.5, -f * f + f + 0.5, 0.5 * f * f};
}

static std::array<double, 3> slopes(double f) {
    return {f - 1.0, 1.0 - 2.0 * f, f};
}

static double blend(const double *table, const lattice_t &cell, const std::array<double, 3> &wx,
                    const std::array<double, 3> &wy, const std::array<double, 3> &wz) {
    double sum = 0.0;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++)
                sum += wx[i] * wy[j] * wz[k] * table[(cell.hx[i] + cell.hy[j] + cell.hz[k]) % table_size];
    return sum;
}

// The value blend, factored axis by axis: the same weighted sum of the 27
// lattice values with 39 products instead of 81. Every hash is below its
// period, so an index sum stays below 1024 and the modulo is a mask.
static double value_at(const double *table, const dvector3 *p) {
    lattice_t cell;
    locate(cell, p);
    const auto wx = weights(cell.fx), wy = weights(cell.fy), wz = weights(cell.fz);
    // Written out so that the nine rows and three planes are independent sums.
    const auto row = [&](int i, int j) {
        const unsigned base = static_cast<unsigned>(cell.hx[i] + cell.hy[j]);
        const auto at = [&](int k) {
            return table[(base + static_cast<unsigned>(cell.hz[k])) & (table_size - 1)];
        };
        return wz[0] * at(0) + wz[1] * at(1) + wz[2] * at(2);
    };
    const auto plane = [&](int i) { return wy[0] * row(i, 0) + wy[1] * row(i, 1) + wy[2] * row(i, 2); };
    return wx[0] * plane(0) + wx[1] * plane(1) + wx[2] * plane(2);
}

double xnoise(const dvector3 *v) {
    DEBFUNC_ENTER();
    xverify(v);
    const double *ptable = obtain_table(nullptr);
    xverify(ptable);
    return value_at(ptable, v);
}

const double *xnoise_table() {
    DEBFUNC_ENTER();
    const double *ptable = obtain_table(nullptr);
    xverify(ptable);
    return ptable;
}

double xnoise_at(const double *table, const dvector3 *v) {
    xverify(table);
    xverify(v);
    return value_at(table, v);
}

dvector3 *xnoise_d(dvector3 *target, const dvector3 *source) {
    DEBFUNC_ENTER();
    xverify(target);
    xverify(source);
    lattice_t cell;
    locate(cell, source);
    *target = {0.0, 0.0, 0.0};
    const double *ptable = obtain_table(nullptr);
    xverify(ptable);
    const auto wx = weights(cell.fx), wy = weights(cell.fy), wz = weights(cell.fz);
    target->x = blend(ptable, cell, slopes(cell.fx), wy, wz);
    target->y = blend(ptable, cell, wx, slopes(cell.fy), wz);
    target->z = blend(ptable, cell, wx, wy, slopes(cell.fz));
    return target;
}

double xnoise_turbulence_at(const double *table, const dvector3 *vector, int octaves) {
    xverify(table);
    xverify(vector);
    double sum = 0.0;
    double a = 1.0;
    for (int k = 0; k < octaves; k++) {
        const dvector3 scaled = {a * vector->x, a * vector->y, a * vector->z};
        sum += value_at(table, &scaled) / a;
        a *= 2.0;
    }
    return sum;
}

double xnoise_turbulence(const dvector3 *vector, int octaves) {
    DEBFUNC_ENTER();
    xverify(vector);
    // Octaves 0 evaluates nothing, so it must not build the table either.
    if (octaves <= 0) return 0.0;
    return xnoise_turbulence_at(xnoise_table(), vector, octaves);
}

double xnoise_cycloidal(double x) {
    if (x >= 0.0) return xsin(two_pi * x);
    return -xsin(two_pi * (x + xfloor(-x)));
}

double xnoise_twave(double x) {
    const double t = x - xfloor(x);
    return t < 0.5 ? 2.0 * t : 2.0 * (1.0 - t);
}

void xnoise_init(xnoise_generator_t generator) {
    DEBFUNC_ENTER();
    obtain_table(generator ? generator : defproc);
}
