// The run-length packers "rle1" (tuned for single-bit bytes and zero runs)
// and "rle2" (tuned for zero runs). Both encoders walk a work copy of the
// input that has one spare byte: a marker that differs from the run value is
// put there, so a run ends without a bound check. Literals reserve their
// header byte and fill it in when they close. Runs are 16-bit in the code
// streams: longer ones are split. The decoders are bounded on both sides.
#include "pack/pack_internal.h"

#include <cstring>

static const char *source_ident = "packer::rle";

// The largest count a run code holds in its 16-bit form; longer runs go out as several parts.
constexpr int RUN_MAX = 65535;

packer_t rle1_packer = {nullptr, "rle1", "bit optimized", 1, 0, nullptr, test_bits, encode_bits, decode_bits};
packer_t rle2_packer = {nullptr, "rle2",     "nul optimized", 1,           0,
                        nullptr, test_nulls, encode_nulls,    decode_nulls};

namespace {

// The work copy of the input and the output of one encoding.
struct rle_encoder_t {
    unsigned char *work;
    int size;
    pack_output_t out;
    int literal = -1; // output position of the open literal's header, -1 when none
    int count = 0;    // bytes in the open literal

    // Room for the input plus the marker byte, rounded up to a multiple of four. Size 5 needs 6
    // and gets 8, and the output buffer then has 16 bytes.
    static int work_size(int size) { return (size + 1 + 3) & ~3; }
    rle_encoder_t(const void *source, int size)
        : work(static_cast<unsigned char *>(xcalloc(1, work_size(size)))), size(size),
          out(2 * work_size(size)) {
        // An empty input copies nothing, and the zeroed work buffer still holds the marker slot.
        if (size > 0) memcpy(work, source, static_cast<size_t>(size));
    }
    ~rle_encoder_t() { xfree(work); }

    // The length of the run of `value` starting at i, found through a
    // marker behind the input.
    int run_length(int i, int value, int marker) {
        // The marker is written on each call because callers use different ones. It must differ
        // from value so that the scan stops at index size at the latest.
        work[size] = static_cast<unsigned char>(marker);
        int j = i;
        while (work[j] == value)
            j++;
        return j - i;
    }
    void close_literal(int header) {
        if (literal < 0) return;
        // The header goes into the slot reserved when the literal opened, so any bytes written
        // after the literal stay where they are.
        out.data[literal] = static_cast<unsigned char>(header);
        literal = -1;
        count = 0;
    }
    // Adds a byte to the open literal (opening one first); answers whether
    // the literal holds `limit` bytes now.
    bool add_literal(int byte, int limit) {
        if (literal < 0) {
            literal = out.length;
            out.put(0);
        }
        out.put(byte);
        return ++count == limit;
    }
};

} // namespace

void *encode_bits(const void *source, int size, int *target_size) {
    DEBFUNC_ENTER();
    PACK_CHECK_INPUT(source, size);
    xverify(target_size);
    rle_encoder_t e(source, size);
    for (int i = 0; i < size;) {
        const int b = e.work[i];
        if (b == 0) {
            // Zero runs use 255 as marker. A part up to 126 is one byte, part + 1 with the top bit
            // set (130 to 255), which the decoder reads back as code − 129. A part of 127 to 380
            // is 129 followed by part − 127; a longer part is 128 followed by the count, low byte
            // first.
            int c = e.run_length(i, 0, 255);
            i += c;
            e.close_literal(e.count + 7);
            for (int part; c > 0; c -= part) {
                part = c < RUN_MAX ? c : RUN_MAX;
                if (part <= 126) {
                    e.out.put((part + 1) | 0x80);
                } else if (part <= 380) {
                    e.out.put(129);
                    e.out.put(part - 127);
                } else {
                    e.out.put(128);
                    e.out.put(part & 0xff);
                    e.out.put(part >> 8);
                }
            }
        } else if ((b & (b - 1)) == 0) {
            int bit = 0;
            while ((1 << bit) != b)
                bit++;
            e.out.put(bit);
            e.close_literal(e.count + 7);
            i++;
        } else if (i + 3 < size && e.work[i + 1] == b && e.work[i + 2] == b && e.work[i + 3] == b) {
            int c = e.run_length(i, b, 0);
            i += c;
            e.close_literal(e.count + 7);
            for (int part; c > 0; c -= part) {
                part = c < RUN_MAX ? c : RUN_MAX;
                e.out.put(129);
                if (part <= 255) {
                    e.out.put(254);
                    e.out.put(part);
                } else {
                    e.out.put(255);
                    e.out.put(part & 0xff);
                    e.out.put(part >> 8);
                }
                e.out.put(b);
            }
        } else {
            // Literals close at 120 bytes under header 127. The headers, count + 7, lie in 8 to
            // 127, clear of the bit codes 0 to 7.
            if (e.add_literal(b, 120)) e.close_literal(127);
            i++;
        }
    }
    e.close_literal(e.count + 7);
    return e.out.release(target_size);
}

void *encode_nulls(const void *source, int size, int *target_size) {
    DEBFUNC_ENTER();
    PACK_CHECK_INPUT(source, size);
    xverify(target_size);
    rle_encoder_t e(source, size);
    for (int i = 0; i < size;) {
        const int b = e.work[i];
        // A run starts at two equal bytes, and its marker b ^ 0xff always differs from b. Nonzero
        // runs shorter than four fall through, so only their first byte joins the literal and the
        // rest are looked at again.
        if (i + 1 < size && e.work[i + 1] == b) {
            int c = e.run_length(i, b, b ^ 0xff);
            if (b == 0 || c >= 4) {
                i += c;
                e.close_literal(e.count);
                for (int part; c > 0; c -= part) {
                    part = c < RUN_MAX ? c : RUN_MAX;
                    // Zero parts of 2 to 127 are one byte, part | 0x80 (130 to 255). A part of 1,
                    // which only a split leaves, or one up to 255 is 129 and the count; longer
                    // parts are 128 and the count, low byte first. Other runs start with 0, then
                    // the count, or 0 and the 16-bit count, then the byte.
                    if (b == 0 && part >= 2 && part <= 127) {
                        e.out.put(part | 0x80);
                    } else if (b == 0 && part <= 255) {
                        e.out.put(129);
                        e.out.put(part);
                    } else if (b == 0) {
                        e.out.put(128);
                        e.out.put(part & 0xff);
                        e.out.put(part >> 8);
                    } else if (part <= 255) {
                        e.out.put(0);
                        e.out.put(part);
                        e.out.put(b);
                    } else {
                        e.out.put(0);
                        e.out.put(0);
                        e.out.put(part & 0xff);
                        e.out.put(part >> 8);
                        e.out.put(b);
                    }
                }
                continue;
            }
        }
        // Literal headers here are the plain count, 1 to 127, and code 0 is kept for the runs.
        if (e.add_literal(b, 127)) e.close_literal(127);
        i++;
    }
    e.close_literal(e.count);
    return e.out.release(target_size);
}

int test_bits(const void *source, int size) {
    DEBFUNC_ENTER();
    int length = 0;
    // The answer is the length of a full encoding, whose buffer is freed at once.
    xfree(encode_bits(source, size, &length));
    return length;
}

int test_nulls(const void *source, int size) {
    DEBFUNC_ENTER();
    int length = 0;
    xfree(encode_nulls(source, size, &length));
    return length;
}

static pack_decoder_t decoder(const char *name, const void *source, void *target, int source_size,
                              int target_size) {
    xverify_always(source);
    xverify_always(target);
    xverify(source_size);
    xverify_always(source_size >= 0 && target_size >= 0);
    // in and out start at zero from their member defaults.
    return {source_ident,
            name,
            static_cast<const unsigned char *>(source),
            source_size,
            static_cast<unsigned char *>(target),
            target_size};
}

int decode_bits(const void *source, void *target, int source_size, int target_size) {
    DEBFUNC_ENTER();
    pack_decoder_t d = decoder("rle1", source, target, source_size, target_size);
    // Reads codes until the source is used up and answers the bytes written. Target bytes past
    // those are left as they were.
    while (d.in < d.source_size) {
        const int code = d.byte();
        if (code <= 7) {
            d.fill(1 << code, 1);
        } else if (code <= 127) {
            d.copy(code - 7);
        } else if (code == 128) {
            // Both count bytes are checked at once. lo is read in its own statement because the
            // operands of | have no set order of evaluation; this keeps the low byte first.
            d.need(2);
            const int lo = d.byte();
            d.fill(0, lo | d.byte() << 8);
        } else if (code == 129) {
            const int n = d.byte();
            // After 129, a byte up to 253 is a zero run of n + 127 (127 to 380), 254 an 8-bit
            // counted run and 255 a 16-bit one, each followed by its byte.
            if (n <= 253) {
                d.fill(0, n + 127);
            } else if (n == 254) {
                d.need(2);
                const int count = d.byte();
                d.fill(d.byte(), count);
            } else {
                d.need(3);
                const int lo = d.byte();
                const int count = lo | d.byte() << 8;
                d.fill(d.byte(), count);
            }
        } else {
            // Codes 130 to 255 are zero runs of 1 to 126.
            d.fill(0, code - 129);
        }
    }
    return d.out;
}

int decode_nulls(const void *source, void *target, int source_size, int target_size) {
    DEBFUNC_ENTER();
    pack_decoder_t d = decoder("rle2", source, target, source_size, target_size);
    while (d.in < d.source_size) {
        const int code = d.byte();
        // Code 0 opens a counted run of any byte: either a nonzero count then the byte, or a zero
        // then a 16-bit count and the byte.
        if (code == 0) {
            const int n = d.byte();
            if (n > 0) {
                d.fill(d.byte(), n);
            } else {
                d.need(3);
                const int lo = d.byte();
                const int count = lo | d.byte() << 8;
                d.fill(d.byte(), count);
            }
        } else if (code <= 127) {
            d.copy(code);
        } else if (code == 128) {
            d.need(2);
            const int lo = d.byte();
            d.fill(0, lo | d.byte() << 8);
        } else if (code == 129) {
            d.fill(0, d.byte());
        } else {
            // Codes 130 to 255 are zero runs of 2 to 127.
            d.fill(0, code - 128);
        }
    }
    return d.out;
}
