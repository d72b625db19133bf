// What the packers share: a bounded byte writer for encoders, a bounded
// reader and writer for decoders that end the run with a clear message when
// a damaged code stream asks for more source bytes than it has or more room
// than its target offers, and the size check of encoder inputs.
#pragma once

#include "core/memio/memio.h"
#include "core/message.h"
#include "pack/packer.h"

#include <cstdint>
#include <cstring>

// Output of an encoder: a zeroed buffer of fixed capacity.
struct pack_output_t {
    unsigned char *data;
    int capacity;
    int length = 0;

    explicit pack_output_t(int size) : data(static_cast<unsigned char *>(xcalloc(1, size))), capacity(size) {}
    void put(int byte) {
        if (length >= capacity)
            xerror(__FILE__, __LINE__, "packer", "xassert(%s) failed", "length < capacity");
        data[length++] = static_cast<unsigned char>(byte);
    }
    // The buffer shrunk to its contents (at least one byte, for the memory
    // layer), handed to the caller with its length.
    void *release(int *target_size) {
        if (target_size) *target_size = length;
        return xrealloc(data, length > 0 ? length : 1);
    }
};

// A decoder's view of its source and target.
struct pack_decoder_t {
    const char *ident; // the packer's module identity and name, for the messages
    const char *name;
    const unsigned char *source;
    int source_size;
    unsigned char *target;
    int target_size;
    int in = 0;  // next source byte
    int out = 0; // bytes written

    // The next `count` source bytes must be there.
    void need(int count) const {
        if (count > source_size - in)
            xerror(__FILE__, __LINE__, ident,
                   "damaged %s code stream (a code at byte %d needs %d more bytes)", name, in, count);
    }
    int byte() {
        need(1);
        return source[in++];
    }
    void room(int64_t count) const {
        if (count > int64_t(target_size) - out)
            xerror(__FILE__, __LINE__, ident, "damaged %s code stream (it decodes to more than %d bytes)",
                   name, target_size);
    }
    void fill(int value, int count) {
        room(count);
        memset(target + out, value, static_cast<size_t>(count));
        out += count;
    }
    void copy(int count) {
        need(count);
        room(count);
        memcpy(target + out, source + in, static_cast<size_t>(count));
        in += count;
        out += count;
    }
};

inline void pack_check_input(const void *source, int size, const char *file, int line, const char *ident) {
    if (!source) xerror(file, line, ident, "xverify(%s) failed", "source");
    if (size < 0 || size > PACKER_INPUT_MAX) xerror(file, line, ident, "xverify(%s) failed", "size");
}
#define PACK_CHECK_INPUT(source, size) pack_check_input((source), (size), __FILE__, __LINE__, source_ident)
