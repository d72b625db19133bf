// Packers: in-memory compressors behind one driver record ("rle1", "rle2",
// "splay"), kept in a registry of the same form as the other driver
// registries. Each works on a whole buffer: a size test, an encoder that
// answers a new buffer of exactly the encoded size, and a decoder into a
// caller's buffer of a given size.
#pragma once

#include "core/wren.h"

#include <cstdint>

struct packer_t {
    packer_t *next; // registry link
    const char *name;
    const char *comments;
    int flag;      // 1 in every record
    uint32_t hash; // 0 until registered
    void (*init)();
    int (*test)(const void *source, int size);
    void *(*encode)(const void *source, int size, int *target_size);
    int (*decode)(const void *source, void *target, int source_size, int target_size);
};

void packer_register(packer_t *driver);
packer_t *packer_find(const char *name);
void packer_list();

extern packer_t rle1_packer;
extern packer_t rle2_packer;
extern packer_t splay_packer;

// "rle1": run-length coder for data with many single-bit bytes and zero runs.
int test_bits(const void *source, int size);
void *encode_bits(const void *source, int size, int *target_size);
// "rle2": run-length coder for zero runs.
int test_nulls(const void *source, int size);
void *encode_nulls(const void *source, int size, int *target_size);
// "splay": adaptive splay-tree prefix coder with 64 contexts.
int test_splay(const void *source, int size);
void *encode_splay(const void *source, int size, int *target_size);

// The decoders write at most target_size bytes and answer how many they
// wrote; a code stream that needs more source bytes than source_size or
// more room than target_size is damaged and ends the run with a message.
int decode_bits(const void *source, void *target, int source_size, int target_size);
int decode_nulls(const void *source, void *target, int source_size, int target_size);
int decode_splay(const void *source, void *target, int source_size, int target_size);

// The largest input the encoders take: twice it (their work space) fits an int.
constexpr int PACKER_INPUT_MAX = 0x3ffffff0;
