#!/usr/bin/env python3
# Makes the FLI and FLC fixtures of the player's tests, following the public
# FLIC format: a 128-byte header, frames (16-byte header, magic 0xF1FA) and
# chunks (6-byte header). Each animation's pictures are drawn here first; the
# chunks encode them, and <name>.frames holds the pictures the player must
# draw, frame after frame (width x height bytes each). Run it in this folder.
import struct

def le16(v): return struct.pack('<H', v & 0xffff)
def le32(v): return struct.pack('<I', v & 0xffffffff)

def chunk(kind, data):
    if len(data) % 2: data += b'\0'          # chunks keep an even size
    return le32(6 + len(data)) + le16(kind) + data

def frame(chunks, magic=0xF1FA):
    body = b''.join(chunks)
    return le32(16 + len(body)) + le16(magic) + le16(len(chunks)) + bytes(8) + body

# ---- encoders ----------------------------------------------------------------

def byte_run(pic, w, h):
    """Chunk 15: per line a packet count, then signed counts: positive repeats
    the next byte, negative copies bytes."""
    out = b''
    for y in range(h):
        row = pic[y * w:(y + 1) * w]
        packets, x = [], 0
        while x < w:
            n = 1
            while x + n < w and row[x + n] == row[x] and n < 127: n += 1
            if n >= 3:
                packets.append(bytes([n, row[x]]))
                x += n
                continue
            start = x
            while x < w and x - start < 127:
                if x + 2 < w and row[x] == row[x + 1] == row[x + 2]: break
                x += 1
            packets.append(bytes([(256 - (x - start)) & 0xff]) + bytes(row[start:x]))
        out += bytes([len(packets)]) + b''.join(packets)
    return chunk(15, out)

def changed_spans(old, new, step):
    """Runs of changed units (1 byte or 2-byte words) as (start, end) pixel
    positions, split so a column skip fits a byte and a count 127 units."""
    n = len(new) // step
    units = [new[i * step:(i + 1) * step] != old[i * step:(i + 1) * step] for i in range(n)]
    spans, i = [], 0
    while i < n:
        if not units[i]: i += 1; continue
        j = i
        while j < n and units[j] and j - i < 127: j += 1
        spans.append((i * step, j * step)); i = j
    return spans

def line_packets(old, new, step):
    packets, x = [], 0
    for start, end in changed_spans(old, new, step):
        skip, x = start - x, end
        units = [new[k:k + step] for k in range(start, end, step)]
        if len(units) > 1 and all(u == units[0] for u in units):
            packets.append(bytes([skip, (256 - len(units)) & 0xff]) + units[0])   # replicate
        else:
            packets.append(bytes([skip, len(units)]) + bytes(new[start:end]))     # literal
    return packets

def delta_fli(old, new, w, h):
    """Chunk 12: lines to skip, line count, per line packets of a column skip
    and a signed count: positive copies bytes, negative repeats one byte."""
    rows = [y for y in range(h) if old[y * w:(y + 1) * w] != new[y * w:(y + 1) * w]]
    first, last = rows[0], rows[-1]
    out = le16(first) + le16(last - first + 1)
    for y in range(first, last + 1):
        p = line_packets(old[y * w:(y + 1) * w], new[y * w:(y + 1) * w], 1)
        out += bytes([len(p)]) + b''.join(p)
    return chunk(12, out)

def delta_flc(old, new, w, h):
    """Chunk 7: per changed line opcode words (skip lines: the negative count;
    last pixel of an odd-width line: 0x8000 | value), then the packet count and
    packets of a column skip and a signed count of words."""
    even = w - (w % 2)
    out, lines, skip = b'', 0, 0
    for y in range(h):
        o, n = old[y * w:(y + 1) * w], new[y * w:(y + 1) * w]
        if o == n: skip += 1; continue
        if skip: out += le16(0x10000 - skip); skip = 0
        if w % 2 and o[-1] != n[-1]: out += le16(0x8000 | n[-1])
        p = line_packets(o[:even], n[:even], 2)
        out += le16(len(p)) + b''.join(p)
        lines += 1
    return chunk(7, le16(lines) + out)

def black(): return chunk(13, b'')
def copy(pic): return chunk(16, bytes(pic))
def colour_map(kind): return chunk(kind, le16(1) + bytes([0, 2]) + bytes(6))  # one packet, two colours

# ---- pictures ----------------------------------------------------------------

def picture(w, h, f):
    return bytearray(f(x, y) & 0xff for y in range(h) for x in range(w))

def fli_animation():
    w, h = 10, 6
    a = picture(w, h, lambda x, y: 7 if x < 4 else (x * 3 + y * 11))          # runs and literals
    b = bytearray(a); b[2 * w + 3:2 * w + 8] = bytes([9] * 5); b[4 * w + 1] = 200; b[4 * w + 6:4 * w + 9] = b'\x01\x02\x03'
    c = picture(w, h, lambda x, y: x * y + 5)
    d = picture(w, h, lambda x, y: 40 + (y % 2) * 10)
    e = bytearray(d); e[0:3] = b'\xfe\xfe\xfe'; e[5 * w + 9] = 77
    frames = [
        ([colour_map(11), byte_run(a, w, h)], a),
        ([delta_fli(a, b, w, h)], b),
        ([black()], bytearray(w * h)),
        ([copy(c)], c),
        ([byte_run(d, w, h), delta_fli(d, e, w, h)], e),
    ]
    ring = frame([delta_fli(e, a, w, h)])
    body = b''.join(frame(cs) for cs, _ in frames) + ring
    header = bytearray(128)
    header[0:4] = le32(128 + len(body)); header[4:6] = le16(0xAF11); header[6:8] = le16(len(frames))
    header[8:10] = le16(w); header[10:12] = le16(h); header[12:14] = le16(8); header[16:18] = le16(0)
    return bytes(header) + body, [p for _, p in frames]

def flc_animation():
    w, h = 9, 6
    a = picture(w, h, lambda x, y: x + 16 * y)
    b = bytearray(a)
    b[1 * w + 2:1 * w + 8] = bytes([5, 6] * 3)                                # replicated word
    b[4 * w + 0:4 * w + 4] = b'\x10\x20\x30\x40'                             # literal words
    b[4 * w + 8] = 99                                                        # last pixel
    b[5 * w + 8] = 98                                                        # last pixel only
    c = picture(w, h, lambda x, y: 3 if y < 3 else x)
    d = bytearray(c); d[0:2] = b'\xaa\xbb'; d[3 * w + 8] = 1; d[5 * w + 4:5 * w + 6] = b'\x0c\x0d'
    frames = [
        ([colour_map(4), copy(a)], a),
        ([delta_flc(a, b, w, h)], b),
        ([black()], bytearray(w * h)),
        ([byte_run(c, w, h), delta_flc(c, d, w, h)], d),
    ]
    # Whatever lies between the header and the first frame is passed over;
    # a prefix chunk at the first frame's place is skipped.
    gap = bytes([0xee]) * 20
    prefix = frame([], magic=0xF100)
    ring = frame([delta_flc(d, a, w, h)])
    body = prefix + b''.join(frame(cs) for cs, _ in frames) + ring
    header = bytearray(128)
    header[0:4] = le32(128 + len(gap) + len(body)); header[4:6] = le16(0xAF12); header[6:8] = le16(len(frames))
    header[8:10] = le16(w); header[10:12] = le16(h); header[12:14] = le16(8); header[14:16] = le16(3)
    header[16:20] = le32(10)                                                 # 10 ms
    header[80:84] = le32(128 + len(gap))
    return bytes(header) + gap + body, [p for _, p in frames]

for name, (data, pictures) in {'anim.fli': fli_animation(), 'anim.flc': flc_animation()}.items():
    with open(name, 'wb') as f: f.write(data)
    with open(name + '.frames', 'wb') as f: f.write(b''.join(bytes(p) for p in pictures))
