#!/usr/bin/env python3
"""Writes the renderer's test worlds as chunk files, field by field.

Each chunk is a 44-byte header (type, bytes per item, item count, 32 zero
bytes; little-endian) followed by its items; an end chunk closes the file.
Worlds: one wall in front of the origin, a closed room, a corridor of four
leaves with visibility rows, and damaged copies of the wall world, each
breaking one field. Textures: mipmap container files under textures/ (per
level a 32-byte header "MIP ", version 200, levels left, width, height, pixel
bytes, depth, name and text lengths; then the name and the pixels as r, g, b,
a bytes), quadrant-coloured and uniform, and damaged copies. Run from
anywhere: the files land next to this script.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

PLANES, VERTICES, VISIBILITY, NODES, TEXINFO, FACES = 0, 2, 3, 4, 5, 6
LEAVES, MARKSURFACES, EDGES, SURFEDGES, MODELS, LIGHTS = 8, 9, 10, 11, 12, 13
CHUNK_ID, CHUNK_END = 0xAA00, 0xFF00
SOLID, EMPTY = -2, -1


def header(kind, size, items):
    return struct.pack("<III", kind, size, items) + bytes(32)


class World:
    """Lists of records as tuples; `chunks` packs them in the file's layout."""

    def __init__(self):
        self.planes, self.vertices, self.edges = [], [], [(0, 0)]  # edge 0 unused
        self.surfedges, self.texinfo, self.faces = [], [], []
        self.nodes, self.leaves, self.marksurfaces = [], [], []
        self.lights, self.vis = [], b""
        self.models = []

    def vertex(self, p):
        self.vertices.append(tuple(float(c) for c in p))
        return len(self.vertices) - 1

    def face(self, plane, side, points, texinfo, color, rgb_offset=None):
        """A face over the points in order; its light block is one colour."""
        first = len(self.surfedges)
        indexes = [self.vertex(p) for p in points]
        for i, v in enumerate(indexes):
            self.edges.append((v, indexes[(i + 1) % len(indexes)]))
            self.surfedges.append(len(self.edges) - 1)
        light = -1
        if color is not None:
            light = len(self.lights)
            s_axis, t_axis = self.texinfo[texinfo][0:4], self.texinfo[texinfo][4:8]
            samples = 1
            for axis in (s_axis, t_axis):
                values = [sum(a * b for a, b in zip(p, axis[:3])) + axis[3] for p in points]
                low, high = math.floor(min(values) / 16), math.ceil(max(values) / 16)
                samples *= (high - low) + 1
            self.lights += [color] * samples
        self.faces.append([plane, side, first, len(points), texinfo, 0, light])
        return len(self.faces) - 1

    def chunks(self):
        out = []

        def add(kind, size, fmt, rows):
            if rows:
                out.append((kind, size, b"".join(struct.pack(fmt, *row) for row in rows)))

        add(PLANES, 20, "<4fi", self.planes)
        add(VERTICES, 12, "<3f", self.vertices)
        if self.vis:
            out.append((VISIBILITY, 1, self.vis))
        add(NODES, 44, "<11i", self.nodes)
        add(TEXINFO, 40, "<8f2i", self.texinfo)
        add(FACES, 28, "<7i", self.faces)
        add(LEAVES, 44, "<11i", self.leaves)
        add(MARKSURFACES, 4, "<i", [(m,) for m in self.marksurfaces])
        add(EDGES, 8, "<2i", self.edges)
        add(SURFEDGES, 4, "<i", [(s,) for s in self.surfedges])
        add(MODELS, 52, "<9f4i", self.models)
        add(LIGHTS, 4, "<4B", [(r, g, b, 0) for r, g, b in self.lights])
        return out


def write(name, chunks, ident=False, cut=0):
    data = b""
    if ident:
        data += header(CHUNK_ID, 1, 5) + b"WORLD"
    for kind, size, body in chunks:
        data += header(kind, size, len(body) // size) + body
    data += header(CHUNK_END, 0, 0)
    if cut:
        data = data[:-cut]
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


BIG = (-1000, -1000, -1000, 1000, 1000, 1000)
MODEL = (-1000.0, -1000.0, -1000.0, 1000.0, 1000.0, 1000.0, 0.0, 0.0, 0.0, 0, 0, 0, 0)


def wall_world():
    """A 10 x 10 wall at y = 10, facing the origin, lit (200, 100, 50).

    Node 0 splits at y = 10 (normal +y); the camera's side (y < 10) is its
    back, leaf 2; the far side is solid leaf 1; leaf 0 is the usual solid leaf.
    """
    w = World()
    w.planes = [(0.0, 1.0, 0.0, 10.0, 1)]
    w.texinfo = [(1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0, 0)]
    # Bottom left, top left, top right, bottom right: clockwise on screen.
    w.face(0, 1, [(-5, 10, -5), (-5, 10, 5), (5, 10, 5), (5, 10, -5)], 0, (200, 100, 50))
    w.nodes = [(0, -2, -3) + BIG + (0, 1)]
    w.leaves = [(SOLID, -1) + BIG + (0, 0, 0), (SOLID, -1) + BIG + (0, 0, 0), (EMPTY, -1) + BIG + (0, 1, 0)]
    w.marksurfaces = [0]
    w.models = [MODEL]
    return w


def square_world(miptex, color):
    """A 64 x 64 wall at y = 64 (x and z -32..32) facing the origin, its
    texture tiled once: s = x + 32 runs left to right, t = 32 - z top down."""
    w = World()
    w.planes = [(0.0, 1.0, 0.0, 64.0, 1)]
    w.texinfo = [(1.0, 0.0, 0.0, 32.0, 0.0, 0.0, -1.0, 32.0, miptex, 0)]
    w.face(0, 1, [(-32, 64, -32), (-32, 64, 32), (32, 64, 32), (32, 64, -32)], 0, color)
    w.nodes = [(0, -2, -3) + BIG + (0, 1)]
    w.leaves = [(SOLID, -1) + BIG + (0, 0, 0), (SOLID, -1) + BIG + (0, 0, 0), (EMPTY, -1) + BIG + (0, 1, 0)]
    w.marksurfaces = [0]
    w.models = [MODEL]
    return w


def room_world():
    """A closed room -64..64 on x and y, -32..32 on z, each wall split into
    2 x 2 faces facing inward, each face its own colour. A chain of six nodes,
    one per wall with its normal inward: the front leads on, the back is solid;
    the last front is the room's leaf."""
    w = World()
    w.texinfo = [
        (0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0, 0),  # walls across x: s = y, t = z
        (1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0, 0),  # walls across y: s = x, t = z
        (1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0, 0),  # floor and ceiling: s = x, t = y
    ]
    size = (64, 64, 32)
    walls = []
    for axis in range(3):
        for sign in (1, -1):  # the wall at -size (normal +) and at +size (normal -)
            normal = [0.0, 0.0, 0.0]
            normal[axis] = float(sign)
            walls.append((axis, sign, normal, -size[axis]))
    colour = 0
    for n, (axis, sign, normal, dist) in enumerate(walls):
        w.planes.append(tuple(normal) + (float(dist), axis))
        u, v = [a for a in range(3) if a != axis]
        first = len(w.faces)
        for i in range(2):
            for j in range(2):
                u0, u1 = -size[u] + i * size[u], -size[u] + (i + 1) * size[u]
                v0, v1 = -size[v] + j * size[v], -size[v] + (j + 1) * size[v]
                corners = []
                for cu, cv in ((u0, v0), (u0, v1), (u1, v1), (u1, v0)):
                    p = [0, 0, 0]
                    p[axis], p[u], p[v] = -size[axis] * sign, cu, cv
                    corners.append(p)
                # Clockwise as seen from inside: the winding's normal points away.
                a, b, c = corners[0], corners[1], corners[2]
                e1 = [b[k] - a[k] for k in range(3)]
                e2 = [c[k] - b[k] for k in range(3)]
                cross = [e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]]
                if sum(cross[k] * normal[k] for k in range(3)) > 0:
                    corners.reverse()
                colour += 1
                w.face(n, 0, corners, (0, 1, 2)[axis] if axis != 2 else 2,
                       (40 + 8 * colour, 255 - 8 * colour, 100 + n * 20))
        front = -3 if n == 5 else n + 1  # leaf 2 is the room
        w.nodes.append((n, front, -2) + BIG + (first, 4))
    w.leaves = [(SOLID, -1) + BIG + (0, 0, 0), (SOLID, -1) + BIG + (0, 0, 0),
                (EMPTY, -1) + BIG + (0, len(w.faces), 0)]
    w.marksurfaces = list(range(len(w.faces)))
    w.models = [MODEL]
    return w


def corridor_world():
    """Four regions along +y (y 0..64, 64..128, ...), x -32..32, each a leaf
    (1 to 4) with a floor face at z = -32 lit (50 k, 0, 0) for region k.
    Nodes 0-2 split at y = 64, 128, 192; nodes 3-6 hold the floors with the
    region's leaf above and solid leaf 0 below. Leaf 1 sees leaves 1 and 2,
    leaf 2 sees 1 to 3, leaf 3 has no row, leaf 4 sees everything (its row byte also names leaves 5 to 8, which do not exist)."""
    w = World()
    w.planes = [(0.0, 1.0, 0.0, 64.0 * k, 1) for k in (1, 2, 3)] + [(0.0, 0.0, 1.0, -32.0, 2)]
    w.texinfo = [(1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0, 0)]
    for k in range(1, 5):
        y0, y1 = 64 * (k - 1), 64 * k
        # Seen from above, clockwise on screen.
        w.face(3, 0, [(-32, y0, -32), (-32, y1, -32), (32, y1, -32), (32, y0, -32)], 0, (50 * k, 0, 0))
    box = lambda k: (-32, 64 * (k - 1), -32, 32, 64 * k, 32)
    w.nodes = [(0, 1, 3) + BIG + (0, 0), (1, 2, 4) + BIG + (0, 0), (2, 6, 5) + BIG + (0, 0)]
    w.nodes += [(3, -1 - k, -1) + box(k) + (k - 1, 1) for k in range(1, 5)]
    w.vis = bytes([0x03, 0x07, 0xFF])
    offsets = {1: 0, 2: 1, 3: -1, 4: 2}
    w.leaves = [(SOLID, -1) + BIG + (0, 0, 0)]
    w.leaves += [(EMPTY, offsets[k]) + box(k) + (k - 1, 1, 0) for k in range(1, 5)]
    w.marksurfaces = [0, 1, 2, 3]
    w.models = [MODEL]
    return w


def corrupt_worlds():
    """Damaged copies of the wall world: name -> (chunks, cut bytes)."""
    cases = {}

    def case(name, change, cut=0):
        w = wall_world()
        change(w)
        cases[name] = (w.chunks(), cut)

    def setf(lst, i, k, value):
        row = list(lst[i])
        row[k] = value
        lst[i] = tuple(row) if isinstance(lst[i], tuple) else row

    case("face_plane", lambda w: setf(w.faces, 0, 0, 1))
    case("face_surfedges", lambda w: setf(w.faces, 0, 2, 2))
    case("face_edges", lambda w: setf(w.faces, 0, 3, 33))
    case("face_texinfo", lambda w: setf(w.faces, 0, 4, 1))
    case("face_light", lambda w: setf(w.faces, 0, 6, 9))
    case("surfedge", lambda w: w.surfedges.__setitem__(1, -5))
    case("edge_vertex", lambda w: setf(w.edges, 2, 1, 4))
    case("miptex", lambda w: setf(w.texinfo, 0, 8, 1))
    case("marksurface", lambda w: w.marksurfaces.__setitem__(0, 1))
    case("leaf_marksurfaces", lambda w: setf(w.leaves, 2, 9, 2))
    case("leaf_vis", lambda w: (setattr(w, "vis", b"\x01"), setf(w.leaves, 2, 1, 1)))
    case("node_plane", lambda w: setf(w.nodes, 0, 0, 3))
    case("node_child", lambda w: setf(w.nodes, 0, 2, -4))
    case("node_faces", lambda w: setf(w.nodes, 0, 10, 2))
    case("node_cycle", lambda w: setf(w.nodes, 0, 1, 0))
    case("model_root", lambda w: setf(w.models, 0, 9, 1))
    case("no_models", lambda w: setattr(w, "models", []))
    case("lights_short", lambda w: setattr(w, "lights", w.lights[:8]))

    def big_block(w):  # a lit face 320 texels across: 21 samples a row
        w.texinfo[0] = (32.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0, 0)
        w.lights = w.lights * 10

    case("light_block", big_block)

    # Values that are not numbers, and a face without edges, whose texture
    # bounds keep their starting values: extents of -1999968 texels.
    def unlit_nan_axis(w):
        setf(w.texinfo, 0, 0, math.nan)
        setf(w.faces, 0, 6, -1)

    case("texinfo_nan", unlit_nan_axis)
    case("texinfo_offset", lambda w: setf(w.texinfo, 0, 7, -math.inf))
    case("vertex_nan", lambda w: w.vertices.__setitem__(2, (5.0, math.nan, 5.0)))
    case("plane_inf", lambda w: setf(w.planes, 0, 3, math.inf))
    case("face_no_edges", lambda w: (setf(w.faces, 0, 3, 0), setf(w.faces, 0, 6, -1)))
    case("face_extents", lambda w: (setf(w.texinfo, 0, 0, 1e9), setf(w.faces, 0, 6, -1)))

    # The plane's 20 bytes declared as two items of 10.
    cases["item_size"] = ([(k, 10 if k == PLANES else s, b) for k, s, b in wall_world().chunks()], 0)
    cases["truncated"] = (wall_world().chunks(), 44 + 30)
    return cases


QUADRANTS = ((255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255))  # top left, top right, bottom left, bottom right


def level(name, width, height, pixel, depth=32):
    """One level: pixel(s, t) gives r, g, b for texel column s of row t."""
    if depth == 32:
        body = b"".join(bytes(pixel(s, t)) + b"\0" for t in range(height) for s in range(width))
    else:
        body = b"".join(bytes(pixel(s, t)) for t in range(height) for s in range(width))
    return name.encode(), width, height, depth, body


def write_mipmap(name, levels, magic=b"MIP ", version=200, cut=0):
    data = b""
    for i, (label, width, height, depth, body) in enumerate(levels):
        data += magic + struct.pack("<6i2H", version, len(levels) - i, width, height, len(body), depth, len(label), 0)
        data += label + body
    if cut:
        data = data[:-cut]
    os.makedirs(os.path.join(HERE, "textures"), exist_ok=True)
    with open(os.path.join(HERE, "textures", name + ".m32"), "wb") as f:
        f.write(data)


def quadrant_levels(size, count):
    out = []
    for i in range(count):
        side = size >> i
        out.append(level("quad%d" % side, side, side, lambda s, t, h=side // 2: QUADRANTS[(t >= h) * 2 + (s >= h)]))
    return out


def textures():
    write_mipmap("quad", quadrant_levels(64, 4))  # 64, 32, 16 and 8 texels
    write_mipmap("grey", [level("grey", 16, 16, lambda s, t: (60, 60, 60))])
    write_mipmap("narrow", [level("narrow", 16, 8, lambda s, t: (9, 9, 9))])
    write_mipmap("bad_magic", [level("x", 16, 16, lambda s, t: (1, 2, 3))], magic=b"PIM ")
    write_mipmap("truncated", [level("x", 16, 16, lambda s, t: (1, 2, 3))], cut=100)
    write_mipmap("deep24", [level("x", 16, 16, lambda s, t: (1, 2, 3), depth=24)])
    with open(os.path.join(HERE, "textures.lst"), "w") as f:
        f.write("textures/quad.m32\ntextures/grey\n.\ntextures/narrow\n")


def main():
    textures()
    write("wall.world", wall_world().chunks(), ident=True)
    write("room.world", room_world().chunks())
    write("quad.world", square_world(0, None).chunks())  # texture 0 of textures.lst, unlit
    write("lit.world", square_world(1, (20, 40, 60)).chunks())  # texture 1, lit
    write("corridor.world", corridor_world().chunks())
    wall = wall_world().chunks()
    # The first faces chunk is replaced by a second one that is read later.
    broken_faces = (FACES, 28, struct.pack("<7i", 9, 9, 9, 9, 9, 9, 9))
    write("wall_twice.world", [broken_faces] + wall)
    for name, (chunks, cut) in corrupt_worlds().items():
        write("corrupt_" + name + ".world", chunks, cut=cut)
    write("unknown_chunk.world", wall + [(1, 4, bytes(4))])
    # s = 3.67 x + 21.85 runs from 3.5 to 40.2 over x = -5..5.
    w = wall_world()
    w.texinfo[0] = (3.67, 0.0, 0.0, 21.85, 0.0, 0.0, 1.0, 0.0, 0, 0)
    w.lights = []
    w.faces = []
    w.surfedges, w.edges, w.vertices = [], [(0, 0)], []
    w.face(0, 1, [(-5, 10, -5), (-5, 10, 5), (5, 10, 5), (5, 10, -5)], 0, (200, 100, 50))
    write("wall_extents.world", w.chunks())
    # The wall's first corner moved to just in front of the origin, nearer
    # than the near plane (0.01): seen from the origin it has no screen
    # position of its own and keeps its vertex slot's.
    w = wall_world()
    w.faces = []
    w.surfedges, w.edges, w.vertices = [], [(0, 0)], []
    w.lights = []
    w.face(0, 1, [(0.001, 0.005, 0.001), (-5, 10, 5), (5, 10, 5), (5, 10, -5)], 0, (200, 100, 50))
    write("near_vertex.world", w.chunks())


if __name__ == "__main__":
    main()
