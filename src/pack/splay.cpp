// The "splay" packer: an adaptive prefix coder over 64 splay trees, one per
// context (the low six bits of the previous symbol). A symbol is sent as the
// path from the root to its leaf, and its leaf is then semi-splayed towards
// the root, so frequent symbols get short codes. Bits are packed least
// significant first. The encoder runs twice: once only counting the output,
// once writing it into a buffer of exactly that size.
#include "pack/pack_internal.h"

static const char *source_ident = "packer::splay";

packer_t splay_packer = {nullptr, "splay",    "splay packer", 1,           0,
                         nullptr, test_splay, encode_splay,   decode_splay};

namespace {

constexpr int CONTEXTS = 64;
constexpr int ROOT = 1;
constexpr int INTERNAL = 257;  // internal nodes 1..257
constexpr int LEAF_BASE = 258; // symbol s is leaf s + 258
constexpr int END_SYMBOL = 256;
constexpr int OVERRUN_MAX = 16; // bytes a decoder may read past the end

struct tree_t {
    int up[516];
    int left[258];
    int right[258];
};

struct splay_t {
    tree_t *tree[CONTEXTS];
    int context;
    int in_bits, in_left;   // input bit buffer and its bits left
    int overrun;            // bytes read past the end of the input
    int out_bits, out_fill; // output bit buffer and bits still to fill
    const unsigned char *source;
    int source_left;
    unsigned char *target; // NULL while only counting
    int target_size;
    int tlen; // output bytes of this pass
};

splay_t local_splay;
splay_t *const splay = &local_splay;

void pass_start(const void *source, int size, void *target, int target_size) {
    splay->context = 0;
    splay->in_bits = splay->in_left = 0;
    splay->overrun = 0;
    splay->out_bits = 0;
    splay->out_fill = 8;
    splay->source = static_cast<const unsigned char *>(source);
    splay->source_left = size;
    splay->target = static_cast<unsigned char *>(target);
    splay->target_size = target_size;
    splay->tlen = 0;
    for (tree_t *&tree : splay->tree) {
        tree = static_cast<tree_t *>(xmalloc(sizeof(tree_t)));
        for (int j = 2; j < 516; j++)
            tree->up[j] = j / 2;
        for (int j = 1; j <= INTERNAL; j++) {
            tree->left[j] = 2 * j;
            tree->right[j] = 2 * j + 1;
        }
    }
}

void pass_end() {
    for (tree_t *&tree : splay->tree) {
        xfree(tree);
        tree = nullptr;
    }
}

// Semi-splaying from leaf a: each step swaps a's sibling subtree with a's
// grandparent's other child and moves up two levels.
void splay_leaf(tree_t *t, int a) {
    do {
        const int c = t->up[a];
        if (c == ROOT) break;
        const int d = t->up[c];
        int b = t->left[d];
        if (c == b) {
            b = t->right[d];
            t->right[d] = a;
        } else {
            t->left[d] = a;
        }
        if (a == t->left[c])
            t->left[c] = b;
        else
            t->right[c] = b;
        t->up[a] = d;
        t->up[b] = c;
        a = d;
    } while (a != ROOT);
}

void put_byte(int byte) {
    if (splay->target) {
        if (splay->tlen >= splay->target_size)
            xerror(__FILE__, __LINE__, source_ident, "xverify(%s) failed", "splay -> tlen");
        splay->target[splay->tlen] = static_cast<unsigned char>(byte);
    }
    splay->tlen++;
}

void put_bit(int bit) {
    splay->out_bits = splay->out_bits >> 1 | (bit ? 0x80 : 0);
    if (--splay->out_fill == 0) {
        put_byte(splay->out_bits);
        splay->out_fill = 8;
    }
}

void encode_symbol(int s) {
    tree_t *t = splay->tree[splay->context];
    xverify(t);
    int path[LEAF_BASE + 258];
    int depth = 0;
    for (int a = s + LEAF_BASE; a != ROOT; a = t->up[a])
        path[depth++] = t->right[t->up[a]] == a ? 1 : 0;
    while (depth > 0)
        put_bit(path[--depth]);
    splay_leaf(t, s + LEAF_BASE);
    splay->context = s % CONTEXTS;
}

int get_bit() {
    if (splay->in_left == 0) {
        if (splay->source_left > 0) {
            splay->in_bits = *splay->source++;
            splay->source_left--;
        } else {
            // The trees go before the error, as on the decoder's other errors.
            if (++splay->overrun > OVERRUN_MAX) {
                pass_end();
                xerror(__FILE__, __LINE__, source_ident, "encoder overflow");
            }
            splay->in_bits = 0xff;
        }
        splay->in_left = 8;
    }
    const int bit = splay->in_bits & 1;
    splay->in_bits >>= 1;
    splay->in_left--;
    return bit;
}

int decode_symbol() {
    tree_t *t = splay->tree[splay->context];
    xverify(t);
    int a = ROOT;
    while (a <= INTERNAL)
        a = get_bit() ? t->right[a] : t->left[a];
    const int s = a - LEAF_BASE;
    splay_leaf(t, a);
    splay->context = s & (CONTEXTS - 1);
    return s;
}

// One compression pass; answers the output size.
int compress(const void *source, int size, void *target, int target_size) {
    pass_start(source, size, target, target_size);
    const auto *bytes = static_cast<const unsigned char *>(source);
    for (int i = 0; i < size; i++)
        encode_symbol(bytes[i]);
    encode_symbol(END_SYMBOL);
    put_byte(splay->out_bits >> splay->out_fill);
    pass_end();
    return splay->tlen;
}

} // namespace

int test_splay(const void *source, int size) {
    DEBFUNC_ENTER();
    PACK_CHECK_INPUT(source, size);
    return compress(source, size, nullptr, 0);
}

void *encode_splay(const void *source, int size, int *target_size) {
    DEBFUNC_ENTER();
    PACK_CHECK_INPUT(source, size);
    xverify(target_size);
    const int length = compress(source, size, nullptr, 0);
    if (length <= 0) return nullptr;
    void *target = xmalloc(length);
    compress(source, size, target, length);
    if (target_size) *target_size = length;
    return target;
}

int decode_splay(const void *source, void *target, int source_size, int target_size) {
    DEBFUNC_ENTER();
    xverify_always(source);
    xverify_always(target);
    xverify_always(source_size >= 0 && target_size >= 0);
    pass_start(source, source_size, nullptr, 0);
    auto *out = static_cast<unsigned char *>(target);
    for (int s; (s = decode_symbol()) != END_SYMBOL;) {
        // Leaf 515 stands for no symbol: only a damaged stream reaches it.
        if (s > END_SYMBOL) {
            pass_end();
            xerror(__FILE__, __LINE__, source_ident, "damaged %s code stream (no symbol at byte %d)", "splay",
                   source_size - splay->source_left);
        }
        if (splay->tlen >= target_size) {
            pass_end();
            xerror(__FILE__, __LINE__, source_ident,
                   "damaged %s code stream (it decodes to more than %d bytes)", "splay", target_size);
        }
        out[splay->tlen++] = static_cast<unsigned char>(s);
    }
    pass_end();
    return splay->tlen;
}
