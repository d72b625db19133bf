// The palette of the colour reducer by variance-based box splitting over the
// 64 x 64 x 64 histogram cells. Boxes wait in a max-heap by their error (the
// weighted variance of their cell coordinates); the worst box is cut where
// the two parts' errors add up to the least, found from per-plane sums along
// each axis. Sums are 64-bit and the error's squares 128-bit, so no pixel
// count makes them wrap. A palette entry is its box's rounded mean colour.
#include "gfx/2d/redux/redux.h"

#include "core/memio/memio.h"
#include "core/message.h"

#include <array>
#include <limits>
#include <vector>

static const char *source_ident = "redux::quantize";

constexpr int SIDE = 1 << REDUX_BITS;

namespace {

// Weight, coordinate sums and sum of squares of a set of cells.
struct moments_t {
    uint64_t weight = 0, sum[3] = {0, 0, 0}, sumsq = 0;

    void add(uint64_t count, const int c[3]) {
        weight += count;
        for (int i = 0; i < 3; i++)
            sum[i] += count * uint64_t(c[i]);
        sumsq += count * uint64_t(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    }
    moments_t minus(const moments_t &o) const {
        moments_t m;
        m.weight = weight - o.weight;
        for (int i = 0; i < 3; i++)
            m.sum[i] = sum[i] - o.sum[i];
        m.sumsq = sumsq - o.sumsq;
        return m;
    }
    // Sum of squares - (sum_r² + sum_g² + sum_b²) / weight, truncated.
    uint64_t error() const {
        if (weight == 0) return 0;
        unsigned __int128 squares = 0;
        for (int i = 0; i < 3; i++)
            squares += (unsigned __int128)sum[i] * sum[i];
        uint64_t mean = uint64_t(squares / weight);
        return sumsq > mean ? sumsq - mean : 0;
    }
};

struct box {
    uint64_t error;
    moments_t m;
    int lo[3], hi[3]; // inclusive cell bounds per axis r, g, b
};

inline int cell(int r, int g, int b) {
    return r << (2 * REDUX_BITS) | g << REDUX_BITS | b;
}

bool single_cell(const box &b) {
    return b.lo[0] == b.hi[0] && b.lo[1] == b.hi[1] && b.lo[2] == b.hi[2];
}

// Calls f(count, coordinates) for every occupied cell of the box.
template <typename F> void for_cells(const uint32_t *histogram, const box &b, F f) {
    int c[3];
    for (c[0] = b.lo[0]; c[0] <= b.hi[0]; c[0]++)
        for (c[1] = b.lo[1]; c[1] <= b.hi[1]; c[1]++) {
            const uint32_t *row = histogram + cell(c[0], c[1], 0);
            for (c[2] = b.lo[2]; c[2] <= b.hi[2]; c[2]++)
                if (row[c[2]]) f(row[c[2]], c);
        }
}

// Shrinks the box to its occupied cells; with recount, its moments are
// summed again from the histogram.
void shrink(const uint32_t *histogram, box &b, bool recount) {
    int lo[3] = {SIDE, SIDE, SIDE}, hi[3] = {-1, -1, -1};
    moments_t m;
    for_cells(histogram, b, [&](uint32_t count, const int c[3]) {
        for (int i = 0; i < 3; i++) {
            if (c[i] < lo[i]) lo[i] = c[i];
            if (c[i] > hi[i]) hi[i] = c[i];
        }
        if (recount) m.add(count, c);
    });
    if (hi[0] < 0) return; // no occupied cell: the bounds stay
    for (int i = 0; i < 3; i++)
        b.lo[i] = lo[i], b.hi[i] = hi[i];
    if (recount) b.m = m;
}

// The best cut of each axis: the lowest cut whose two parts' errors add up
// to the least; the error is the largest value on an axis without a cut.
void best_cuts(const uint32_t *histogram, const box &b, int cut[3], uint64_t best[3]) {
    std::array<std::array<moments_t, SIDE>, 3> planes{};
    for_cells(histogram, b, [&](uint32_t count, const int c[3]) {
        for (int axis = 0; axis < 3; axis++)
            planes[size_t(axis)][size_t(c[axis])].add(count, c);
    });
    for (int axis = 0; axis < 3; axis++) {
        best[axis] = std::numeric_limits<uint64_t>::max();
        cut[axis] = b.lo[axis];
        moments_t lower;
        for (int c = b.lo[axis]; c < b.hi[axis]; c++) {
            const moments_t &plane = planes[size_t(axis)][size_t(c)];
            lower.weight += plane.weight;
            for (int i = 0; i < 3; i++)
                lower.sum[i] += plane.sum[i];
            lower.sumsq += plane.sumsq;
            uint64_t candidate = lower.error() + b.m.minus(lower).error();
            if (candidate < best[axis]) best[axis] = candidate, cut[axis] = c;
        }
    }
}

// The max-heap of box indexes by error; position 1 is the top.
struct heap_t {
    std::vector<box> &boxes;
    std::vector<int> slot;
    int size = 0;

    uint64_t error(int pos) const { return boxes[size_t(slot[size_t(pos)])].error; }
    void swap(int a, int b) { std::swap(slot[size_t(a)], slot[size_t(b)]); }

    void sift_down(int pos) {
        while (2 * pos <= size) {
            int child = 2 * pos;
            if (child < size && error(child + 1) > error(child)) child++;
            if (error(child) <= error(pos)) break;
            swap(pos, child);
            pos = child;
        }
    }
    void sift_up(int pos) {
        while (pos > 1 && error(pos / 2) < error(pos)) {
            swap(pos, pos / 2);
            pos /= 2;
        }
    }
    void push(int index) {
        slot[size_t(++size)] = index;
        sift_up(size);
    }
};

} // namespace

int redux_quantize(const uint32_t *histogram, colormap *palette, int *count) {
    DEBFUNC_ENTER();
    BITMAP_CHECK(histogram, "histogram");
    BITMAP_CHECK(palette && palette->bits, "palette");
    const int wanted = palette->size;
    BITMAP_CHECK(wanted > 0 && wanted <= COLORMAP_MAX, "palette -> size");

    std::vector<box> boxes(static_cast<size_t>(wanted));
    box &first = boxes[0];
    for (int i = 0; i < 3; i++)
        first.lo[i] = 0, first.hi[i] = SIDE - 1;
    shrink(histogram, first, true);
    if (first.m.weight == 0) {
        XWARNING("histogram holds no pixels ; no colormap made");
        if (count) *count = 0;
        return 0;
    }
    first.error = 1;
    int made = 1;

    heap_t heap{boxes, std::vector<int>(size_t(wanted) + 2, 0)};
    if (!single_cell(first)) heap.push(0);

    while (made < wanted && heap.size > 0) {
        const int top = heap.slot[1];
        box &lower = boxes[size_t(top)];
        int cut[3];
        uint64_t best[3];
        best_cuts(histogram, lower, cut, best);
        int axis = 0;
        if (best[1] < best[axis]) axis = 1;
        if (best[2] < best[axis]) axis = 2;

        const moments_t whole = lower.m;
        box &upper = boxes[size_t(made)];
        upper = lower;
        upper.lo[axis] = cut[axis] + 1;
        lower.hi[axis] = cut[axis];
        shrink(histogram, lower, true);
        shrink(histogram, upper, false);
        upper.m = whole.minus(lower.m);
        lower.error = lower.m.error();
        upper.error = upper.m.error();

        const bool split_lower = !single_cell(lower), split_upper = !single_cell(upper);
        if (!split_lower && !split_upper) {
            heap.slot[1] = heap.slot[size_t(heap.size--)];
            heap.sift_down(1);
        } else if (!split_lower) {
            heap.slot[1] = made;
            heap.sift_down(1);
        } else {
            heap.sift_down(1);
            if (split_upper) heap.push(made);
        }
        made++;
    }

    for (int i = 0; i < made; i++) {
        const moments_t &m = boxes[size_t(i)].m;
        int channel[3];
        for (int c = 0; c < 3; c++)
            channel[c] = int(((m.sum[c] * 4 + m.weight / 2) / m.weight) & 0xff);
        palette->bits[i] = {channel[0], channel[1], channel[2]};
    }
    if (count) *count = made;
    return 1;
}
