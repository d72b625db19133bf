// World loading: the chunk file's blocks are collected by type, then every
// record is unpacked field by field into its in-memory form and every index,
// count and offset is checked against the list it points into, so a damaged
// world ends in "corrupt world file" at load and never reaches a frame. Faces
// get their texture extents and midpoints; light samples become packed words
// of the output's channel layout, lifted by the configured ambient light.
// unload_world frees it all again for a host that loads another world.
#include "ombra/ombra.h"

#include "core/memio/memio.h"
#include "core/message.h"

#include <initializer_list>
#include "core/xstring.h"
#include "file/bytes.h"
#include "file/chunk.h"
#include "file/config.h"
#include "file/path.h"
#include "xmath/xmath.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ombra {

[[maybe_unused]] static const char *source_ident = "OmbraRender::loading";

namespace {

// The values index both record_size and raw, so CH_TYPES is their length; a type missing from the
// list, such as 1, has a record size of 0 and stops the load as an unknown chunk.
enum chunk_type : uint32_t {
    CH_PLANES = 0,
    CH_VERTICES = 2,
    CH_VISIBILITY = 3,
    CH_NODES = 4,
    CH_TEXINFO = 5,
    CH_FACES = 6,
    CH_EXTRA = 7,
    CH_LEAVES = 8,
    CH_MARKSURFACES = 9,
    CH_EDGES = 10,
    CH_SURFEDGES = 11,
    CH_MODELS = 12,
    CH_LIGHTS = 13,
    CH_TYPES = 14,
};

// Bytes per item of each chunk type; 0 = not a world chunk, -1 = any size.
constexpr int record_size[CH_TYPES] = {20, 0, 12, 1, 44, 40, 28, -1, 44, 4, 8, 4, 52, 4};

// Deeper trees are not worlds: the walks recurse once per level.
constexpr int MAX_TREE_DEPTH = 1024;

// One chunk's block as read, kept until it is unpacked.
struct raw_chunk {
    uint8_t *data = nullptr;
    // The count of records, except for CH_EXTRA, whose count is its length in bytes.
    int items = 0;
};

// Points at the caller's file name and is read only by corrupt, for its message.
const char *world_name;
// One slot per chunk type; free_raw empties a slot and sets its count back to 0.
raw_chunk raw[CH_TYPES];
// The data of the chunk being checked, until it is kept or freed: a load
// that stops on that chunk leaves it to unload_world.
uint8_t *pending;

// Also runs from unload_world, so a load stopped by an error while a chunk was being checked still
// has that chunk's block freed.
void free_pending() {
    if (pending) xfree(pending);
    pending = nullptr;
}

// Formats the detail into a 256-byte buffer, cutting longer text short, then stops the load
// through XERROR with the world's name; it does not return.
[[noreturn]] WREN_PRINTF(1, 2) void corrupt(const char *format, ...) {
    char what[256];
    va_list args;
    va_start(args, format);
    vsnprintf(what, sizeof what, format, args);
    va_end(args);
    XERROR("corrupt world file '%s' (%s)", world_name, what);
}

// Reads the little-endian 32-bit word at byte 4*index, so field(record, 3) reads bytes 12 to 15;
// nothing checks the index against the record's size, which read_chunks has already matched to
// record_size.
int32_t field(const uint8_t *record, int index) {
    return static_cast<int32_t>(get_le32(record + 4 * index));
}

// The bits are copied rather than cast, so the float takes the word's exact bit pattern without
// breaking aliasing rules.
float field_float(const uint8_t *record, int index) {
    const uint32_t bits = get_le32(record + 4 * index);
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

// The first..first+count-1 range lies within a list of `size` entries.
bool range_ok(int64_t first, int64_t count, int64_t size) {
    // The sum is done in 64 bits, so a large first plus count cannot wrap. For example, first 10
    // and count 5 fit a list of 15 but not one of 14, and an empty range starting at size is
    // accepted.
    return first >= 0 && count >= 0 && first + count <= size;
}

template <typename T> T *alloc_list(int count) {
    // Zero or a negative count gives nullptr instead of an allocation; the memory is zero-filled.
    return count > 0 ? static_cast<T *>(xcalloc(static_cast<size_t>(count), sizeof(T))) : nullptr;
}

void free_raw(uint32_t type) {
    if (raw[type].data) xfree(raw[type].data);
    raw[type] = raw_chunk{};
}

// ---- Lights -------------------------------------------------------------------

double ambient[4]; // r, g, b, a; a missing key keeps the value it had

// Lights are built while chunks are still being read, so any face's light offset is later checked
// against the final count. A second lights chunk replaces the first, and world.light_data is
// cleared in load_world before reading so that this free only sees data from the current load.
void build_lights(int count, const uint8_t *samples) {
    static const char *const keys[4] = {"ambient.light.r", "ambient.light.g", "ambient.light.b",
                                        "ambient.light.a"};
    static const char *const bound_errors[4] = {
        "ambient red channel bound error (%4.02f)", "ambient green channel bound error (%4.02f)",
        "ambient blue channel bound error (%4.02f)", "ambient alpha channel bound error (%4.02f)"};
    // Only decides whether the verbose message is printed; the ambient values apply whether or not
    // it is set.
    bool active = false;
    for (int i = 0; i < 4; i++) {
        config_get("ombra.lights", keys[i], DTYPE_DOUBLE, sizeof ambient[i], &ambient[i]);
        if (ambient[i] < -1.0 || ambient[i] > 1.0) XWARNING(bound_errors[i], ambient[i]);
        if (ambient[i] != 0.0) active = true;
    }
    if (active) XVERBOSE("global_ambient lightning is active");
    if (world.light_data) xfree(world.light_data);
    world.light_data = alloc_list<uint32_t>(count);
    world.lights = count;
    for (int i = 0; i < count; i++) {
        int channel[3];
        for (int c = 0; c < 3; c++) {
            // Each sample is shifted by its ambient value times 256 and then clamped: a sample of
            // 200 with an ambient of 0.25 gives 264, clamped to 255, and 10 with -0.1 gives -15.6,
            // clamped to 0. Only the first three bytes of each 4-byte item are read.
            double value = samples[4 * i + c] + ambient[c] * 256.0;
            value = value < 0.0 ? 0.0 : value > 255.0 ? 255.0 : value;
            channel[c] = static_cast<int>(value);
        }
        // The alpha passed in is always 0; the ambient alpha value only affects the warning and
        // the active flag.
        world.light_data[i] =
            static_cast<uint32_t>(color_pack(&colormask, channel[0], channel[1], channel[2], 0, 32));
    }
}

// ---- Reading ------------------------------------------------------------------

void read_chunks(chunkfile_t *file) {
    chunk_t chunk;
    while (chunk_read(file, &chunk)) {
        // The block becomes pending before any check, so corrupt or XERROR below leaves it for
        // unload_world to free.
        pending = static_cast<uint8_t *>(chunk.data);
        const uint32_t type = chunk.type;
        if (type == CHUNK_ID) {
            free_pending();
            continue;
        }
        // A type beyond the table, or one marked 0, stops the load with XERROR instead of corrupt.
        if (type >= CH_TYPES || record_size[type] == 0)
            XERROR("Unknown chunk (%ld)", static_cast<long>(type));
        // A fixed-size type must use exactly its table size for each item, which is what lets
        // field index records without bounds checks.
        if (record_size[type] > 0 && chunk.size != static_cast<uint32_t>(record_size[type]))
            corrupt("chunk %u has items of %u bytes instead of %d", type, chunk.size, record_size[type]);
        // The product is taken in 64 bits so a huge item count cannot wrap; the 0x7fffffff bound
        // keeps every count below it within int.
        const uint64_t bytes = uint64_t(chunk.size) * chunk.items;
        if (bytes > 0x7fffffff)
            corrupt("chunk %u holds %llu bytes", type, static_cast<unsigned long long>(bytes));
        // The light samples are turned into world.light_data at once, and their block is not kept.
        if (type == CH_LIGHTS) {
            build_lights(static_cast<int>(chunk.items), pending);
            free_pending();
            continue;
        }
        free_raw(type); // a later chunk of a type replaces the earlier one
        raw[type].data = pending;
        pending = nullptr;
        // For CH_EXTRA the slot keeps the byte length while world.extras keeps the item count from
        // the chunk.
        raw[type].items = static_cast<int>(type == CH_EXTRA ? bytes : chunk.items);
        if (type == CH_EXTRA) world.extras = static_cast<int>(chunk.items);
        if (type == CH_MODELS) XVERBOSE("loaded %d models", raw[type].items);
    }
}

// ---- Lists kept as in the file ----------------------------------------------------

void build_plain_lists() {
    world.vertices = raw[CH_VERTICES].items;
    world.vertex_list = alloc_list<vertex_t>(world.vertices);
    for (int i = 0; i < world.vertices; i++)
        for (int j = 0; j < 3; j++) {
            // Vertex i is the 12-byte record at 12*i, holding three floats; any NaN or infinity
            // stops the load.
            const float value = field_float(raw[CH_VERTICES].data + 12 * i, j);
            if (!std::isfinite(value)) corrupt("vertex %d: coordinate not finite", i);
            world.vertex_list[i].point[j] = value;
        }

    world.edges = raw[CH_EDGES].items;
    world.edge_list = alloc_list<dedge_t>(world.edges);
    for (int i = 0; i < world.edges; i++)
        for (int j = 0; j < 2; j++) {
            const int32_t v = field(raw[CH_EDGES].data + 8 * i, j);
            // Each edge's two vertex indices must fall within 0..vertices-1.
            if (v < 0 || v >= world.vertices) corrupt("edge %d: vertex index %d out of range", i, v);
            world.edge_list[i].v[j] = v;
        }

    world.surfedges = raw[CH_SURFEDGES].items;
    world.surfedge_list = alloc_list<int32_t>(world.surfedges);
    for (int i = 0; i < world.surfedges; i++) {
        const int32_t e = field(raw[CH_SURFEDGES].data, i);
        // The accepted range is symmetric and excludes ±edges: with 10 edges, -9 to 9 pass.
        if (e <= -world.edges || e >= world.edges) corrupt("surfedge %d: edge index %d out of range", i, e);
        world.surfedge_list[i] = e;
    }

    world.texinfos = raw[CH_TEXINFO].items;
    world.texinfo_list = alloc_list<texinfo_t>(world.texinfos);
    for (int i = 0; i < world.texinfos; i++) {
        const uint8_t *record = raw[CH_TEXINFO].data + 40 * i;
        texinfo_t &info = world.texinfo_list[i];
        for (int j = 0; j < 8; j++) {
            const float value = field_float(record, j);
            if (!std::isfinite(value))
                corrupt("texture projection %d: %c %s not finite", i, "st"[j / 4],
                        j % 4 < 3 ? "axis" : "offset");
            info.vecs[j / 4][j % 4] = value;
        }
        // Textures must already be loaded, since miptex is checked against the mipmaps count
        // filled by mipmaps_load.
        info.miptex = field(record, 8);
        info.flags = field(record, 9);
        if (info.miptex < 0 || info.miptex >= mipmaps)
            corrupt("texture projection %d: texture index %d out of range", i, info.miptex);
    }

    // Visibility and extra data stay bytes: the blocks are taken over.
    world.vissize = raw[CH_VISIBILITY].items;
    world.vis_data = raw[CH_VISIBILITY].data;
    // The slot is cleared without freeing the block, so that free_raw and unload_world do not free
    // it twice; world.vis_data now owns it.
    raw[CH_VISIBILITY] = raw_chunk{};
    world.extra_data = raw[CH_EXTRA].data;
    raw[CH_EXTRA] = raw_chunk{};
    // Without an extras chunk, extras is cleared so the count cannot claim data that is absent.
    if (!world.extra_data) world.extras = 0;

    world.marksurfaces = raw[CH_MARKSURFACES].items;
    world.marksurface_list = alloc_list<int32_t>(world.marksurfaces);
    // The face count is taken from the raw chunk because face_list is only built later, in
    // build_faces.
    const int faces = raw[CH_FACES].items;
    for (int i = 0; i < world.marksurfaces; i++) {
        const int32_t f = field(raw[CH_MARKSURFACES].data, i);
        if (f < 0 || f >= faces) corrupt("marksurface %d: face index %d out of range", i, f);
        world.marksurface_list[i] = f;
    }
    for (uint32_t type : {CH_VERTICES, CH_EDGES, CH_SURFEDGES, CH_TEXINFO, CH_MARKSURFACES})
        free_raw(type);
}

void build_models() {
    world.models = raw[CH_MODELS].items;
    // A world needs at least one model, because load_world takes its root node from model 0.
    if (world.models <= 0) corrupt("no models");
    world.model_list = alloc_list<model_t>(world.models);
    for (int i = 0; i < world.models; i++) {
        const uint8_t *record = raw[CH_MODELS].data + 52 * i;
        model_t &model = world.model_list[i];
        for (int j = 0; j < 3; j++) {
            // Each bound is moved out by one unit on every axis: a stored minimum of 0 and maximum
            // of 64 become -1 and 65.
            model.mins[j] = field_float(record, j) - 1;
            model.maxs[j] = field_float(record, 3 + j) + 1;
            model.origin[j] = field_float(record, 6 + j);
        }
        for (int j = 0; j < 4; j++)
            model.headnode[j] = field(record, 9 + j);
    }
    free_raw(CH_MODELS);
}

void build_planes() {
    world.planes = raw[CH_PLANES].items;
    world.plane_list = alloc_list<plane_t>(world.planes);
    for (int i = 0; i < world.planes; i++) {
        const uint8_t *record = raw[CH_PLANES].data + 20 * i;
        plane_t &plane = world.plane_list[i];
        // Bit j is set when normal component j is negative: a normal of (0, -1, -0.2) gives bits 1
        // and 2, so signbits is 6.
        plane.signbits = 0;
        for (int j = 0; j < 4; j++)
            if (!std::isfinite(field_float(record, j)))
                corrupt("plane %d: %s not finite", i, j < 3 ? "normal" : "distance");
        for (int j = 0; j < 3; j++) {
            plane.normal[j] = field_float(record, j);
            if (plane.normal[j] < 0) plane.signbits |= static_cast<uint8_t>(1 << j);
        }
        plane.dist = field_float(record, 3);
        plane.type = field(record, 4);
    }
    free_raw(CH_PLANES);
}

plane_t *plane_at(const char *what, int index, int32_t plane) {
    // Every plane reference in faces and nodes goes through here; because of that, build_planes
    // has to run before build_faces and build_nodes.
    if (plane < 0 || plane >= world.planes) corrupt("%s %d: plane index %d out of range", what, index, plane);
    return &world.plane_list[plane];
}

// ---- Faces --------------------------------------------------------------------------

// Light-block origins and sizes in texels stay well inside int. A size
// below zero is the mark of a face without vertices, whose bounds keep their
// starting values; the surface cache cannot hold such a surface.
constexpr int64_t TEXEL_LIMIT = int64_t(1) << 30;

int checked_origin(int64_t value, int face_index) {
    if (value < -TEXEL_LIMIT || value > TEXEL_LIMIT)
        corrupt("face %d: texture origin %lld out of range", face_index, static_cast<long long>(value));
    return static_cast<int>(value);
}

int checked_extent(int64_t value, int face_index) {
    if (value < 0 || value > TEXEL_LIMIT)
        corrupt("face %d: texture extent of %lld texels out of range", face_index,
                static_cast<long long>(value));
    return static_cast<int>(value);
}

void calc_surfextends(int face_index) {
    face_t *face = &world.face_list[face_index];
    const texinfo_t &info = world.texinfo_list[face->texinfo];
    double mins[2], maxs[2];
    face_texture_bounds(face, mins, maxs);
    for (int j = 0; j < 2; j++) {
        // The bounds are snapped outward to 16-texel blocks: mins of -5 and maxs of 37 give bmin
        // -1 and bmax 3, so the extent is 64 and texturemins is -16.
        const int64_t bmin = xmath_to_int(floor(mins[j] / 16));
        const int64_t bmax = xmath_to_int(ceil(maxs[j] / 16));
        face->extents[j] = checked_extent((bmax - bmin) * 16, face_index);
        face->texturemins[j] = checked_origin(bmin * 16, face_index);
        if (!(info.flags & 1) && face->extents[j] != 256 && face->extents[j] > 240)
            XWARNING("surface extents larger than 256.0");
    }
    // Texture projection flag bit 0 marks a face special and bit 1 marks it whole.
    if (info.flags & 1) face->flags |= FACE_SPECIAL;
    if (info.flags & 2) face->flags |= FACE_WHOLE;

    xverify_always(mipmap_list);
    xverify_always(mipmap_list[0]);
    ::mipmap *texture = mipmap_list[info.miptex];
    // A null entry, or a texture with no levels, stops the load; only level 0 is then hooked, to
    // read its name.
    if (!texture || texture->mips < 1) XERROR("texture %d of the texture list holds no levels", info.miptex);
    bitmap level;
    bitmap_validate(&level);
    mipmap_hookmip(texture, &level, 0);
    xverify(level.name);
    // A face whose level-0 base name passes the three-character comparison with "sky" is made
    // special and given a fixed 16384-texel extent starting at -8192 on both axes.
    if (level.name && xstringni_compare(path_get_basename(static_cast<const char *>(level.name)), "sky", 3)) {
        face->flags |= FACE_SPECIAL;
        face->extents[0] = face->extents[1] = 16384;
        face->texturemins[0] = face->texturemins[1] = -8192;
    }

    // Special faces are drawn from the raw texture and never lit, so their
    // light block (a sky's is 16384 texels across) is never built.
    if (face->lightmap && !(face->flags & FACE_SPECIAL)) {
        // A block has (extent >> 4) + 1 samples on each axis, so an extent of 64 means 5 samples;
        // that number must stay below BLOCKLIGHT_SMAX or BLOCKLIGHT_TMAX.
        for (int j = 0; j < 2; j++)
            if ((face->extents[j] >> 4) + 1 >= (j ? BLOCKLIGHT_TMAX : BLOCKLIGHT_SMAX))
                corrupt("face %d: light block of %d texels is larger than %d samples", face_index,
                        face->extents[j], j ? BLOCKLIGHT_TMAX - 1 : BLOCKLIGHT_SMAX - 1);
        const int64_t samples = int64_t((face->extents[0] >> 4) + 1) * ((face->extents[1] >> 4) + 1);
        // The block has to end within the light data: at offset 100, extents of 64 by 32 need 5*3
        // = 15 samples, so lights must be at least 115.
        if (face->lightmap - world.light_data + samples > world.lights)
            corrupt("face %d: light samples reach beyond the light data", face_index);
    }
}

void calc_midpoint(face_t *face) {
    double sum[3] = {0, 0, 0};
    for (int k = 0; k < face->numedges; k++)
        for (int j = 0; j < 3; j++)
            sum[j] += face_vertex(face, k)[j];
    for (int j = 0; j < 3; j++)
        face->midpoint[j] = face->numedges ? static_cast<float>(sum[j] / face->numedges) : 0.0f;
}

void build_faces() {
    world.faces = raw[CH_FACES].items;
    world.face_list = alloc_list<face_t>(world.faces);
    for (int i = 0; i < world.faces; i++) {
        const uint8_t *record = raw[CH_FACES].data + 28 * i;
        face_t &face = world.face_list[i];
        // Fields not read from the record, such as flags and lightmap, start at zero; field 5 of
        // the record is never read.
        face = face_t{};
        face.plane = plane_at("face", i, field(record, 0));
        face.side = field(record, 1);
        face.firstedge = field(record, 2);
        face.numedges = field(record, 3);
        face.texinfo = field(record, 4);
        const int32_t light = field(record, 6);
        if (face.numedges < 0 || face.numedges > MAX_FACE_EDGES)
            corrupt("face %d: %d edges, at most %d", i, face.numedges, MAX_FACE_EDGES);
        if (!range_ok(face.firstedge, face.numedges, world.surfedges))
            corrupt("face %d: surfedges %d to %lld out of range", i, face.firstedge,
                    static_cast<long long>(int64_t(face.firstedge) + face.numedges));
        if (face.texinfo < 0 || face.texinfo >= world.texinfos)
            corrupt("face %d: texture projection index %d out of range", i, face.texinfo);
        // An offset of -1, or a world without a lights chunk, leaves the face with no light block.
        if (light != -1 && world.light_data) {
            if (light < 0 || light >= world.lights)
                corrupt("face %d: light offset %d out of range", i, light);
            face.lightmap = world.light_data + light;
        }
    }
    // The extent, face-extent and midpoint passes run only after every record has been unpacked
    // and checked, so they see indices that are already in range.
    for (int i = 0; i < world.faces; i++)
        calc_surfextends(i);
    for (int i = 0; i < world.faces; i++) {
        face_t &face = world.face_list[i];
        get_face_extent(i, &face.smin, &face.tmin, &face.smax, &face.tmax);
    }
    for (int i = 0; i < world.faces; i++)
        calc_midpoint(&world.face_list[i]);
    free_raw(CH_FACES);
}

// ---- Nodes and leaves -----------------------------------------------------------------

void build_nodes() {
    world.nodes = raw[CH_NODES].items;
    world.node_list = alloc_list<node_t>(world.nodes);
    for (int i = 0; i < world.nodes; i++) {
        const uint8_t *record = raw[CH_NODES].data + 44 * i;
        node_t &node = world.node_list[i];
        node.plane = plane_at("node", i, field(record, 0));
        for (int j = 0; j < 2; j++) {
            const int32_t child = field(record, 1 + j);
            // A child of 0 or above is a node index, and a negative child c names leaf -1-c, so -1
            // is leaf 0 and -5 is leaf 4; the check relies on world.leaves, which load_world sets
            // before building.
            if (child >= world.nodes || (child < 0 && -1 - int64_t(child) >= world.leaves))
                corrupt("node %d: child %d out of range", i, child);
            node.children[j] = child;
        }
        node.unused = 0;
        for (int j = 0; j < 3; j++) {
            node.mins[j] = field(record, 3 + j);
            node.maxs[j] = field(record, 6 + j);
        }
        const int32_t first = field(record, 9), count = field(record, 10);
        if (!range_ok(first, count, world.faces))
            corrupt("node %d: faces %d to %lld out of range", i, first,
                    static_cast<long long>(int64_t(first) + count));
        // Needs face_list from build_faces; with no faces, the range check only lets first and
        // count of 0 through.
        node.firstface = world.face_list + first;
        node.numfaces = count;
    }
    free_raw(CH_NODES);
}

// Every node below the root is reached once and the tree is not too deep:
// a cycle or a shared subtree would make the walks loop or overrun the
// line-test tree, which has one entry per node.
void check_tree(int32_t root) {
    // A negative root is a single leaf, with no nodes to walk.
    if (root < 0) return;
    std::vector<uint8_t> seen(static_cast<size_t>(world.nodes), 0);
    // An explicit stack keeps the check free of recursion, so a corrupt depth cannot overflow the
    // call stack; the root counts as depth 1.
    std::vector<std::pair<int32_t, int>> stack{{root, 1}};
    while (!stack.empty()) {
        const auto [index, depth] = stack.back();
        stack.pop_back();
        // A node reached a second time is reported as a cycle, whether the tree loops back or two
        // parents share a subtree.
        if (seen[index]) corrupt("node tree has a cycle at node %d", index);
        if (depth > MAX_TREE_DEPTH) corrupt("node tree deeper than %d", MAX_TREE_DEPTH);
        seen[index] = 1;
        for (int32_t child : world.node_list[index].children)
            if (child >= 0) stack.push_back({child, depth + 1});
    }
}

void build_leaves() {
    if (!world.vis_data) XWARNING("world contains no visibility info");
    // world.leaves was set in load_world from the raw chunk before the nodes were checked.
    world.leaf_list = alloc_list<leaf_t>(world.leaves);
    for (int i = 0; i < world.leaves; i++) {
        const uint8_t *record = raw[CH_LEAVES].data + 44 * i;
        leaf_t &leaf = world.leaf_list[i];
        leaf.index = i;
        leaf.contents = field(record, 0);
        const int32_t offset = field(record, 1);
        leaf.compressed_vis = nullptr;
        // A negative offset, or a world without visibility data, leaves the leaf without a
        // visibility pointer; only the starting offset is checked against vissize.
        if (offset >= 0 && world.vis_data) {
            if (offset >= world.vissize) corrupt("leaf %d: visibility offset %d out of range", i, offset);
            leaf.compressed_vis = world.vis_data + offset;
        }
        for (int j = 0; j < 3; j++) {
            leaf.mins[j] = field(record, 2 + j);
            leaf.maxs[j] = field(record, 5 + j);
        }
        leaf.firstmarksurface = field(record, 8);
        leaf.nummarksurfaces = field(record, 9);
        if (!range_ok(leaf.firstmarksurface, leaf.nummarksurfaces, world.marksurfaces))
            corrupt("leaf %d: marksurfaces %d to %lld out of range", i, leaf.firstmarksurface,
                    static_cast<long long>(int64_t(leaf.firstmarksurface) + leaf.nummarksurfaces));
    }
    free_raw(CH_LEAVES);
}

} // namespace

int load_world(const char *filename) {
    DEBFUNC_ENTER();
    xverify(filename);
    chunkfile_t *file = chunkfile_open(filename, "rb", nullptr);
    // A file that cannot be opened is the only case that returns 0; every other failure stops
    // through XERROR or corrupt.
    if (!file) return 0;
    world_name = filename;
    // Cleared before reading, so build_lights never frees a pointer that is not from this load.
    world.light_data = nullptr;
    world.lights = 0;
    read_chunks(file);
    chunkfile_close(file);

    // Counts that other lists are checked against come first.
    world.leaves = raw[CH_LEAVES].items;
    // The build order matters: planes before faces and nodes, plain lists before faces, faces
    // before nodes, and nodes before the tree checks.
    build_models();
    xverify(world.models > 0);
    build_planes();
    build_plain_lists();
    build_faces();
    build_nodes();
    if (world.nodes <= 0) corrupt("no BSP nodes");
    if (world.leaves <= 0) corrupt("no leaves");
    // The world's root is model 0's first head node, which may be a node or, when negative, a
    // leaf.
    const int32_t root = world.model_list[0].headnode[0];
    if (root >= world.nodes || (root < 0 && -1 - int64_t(root) >= world.leaves))
        corrupt("model 0: root node %d out of range", root);
    check_tree(root);
    // Node 0 is also checked, in case the root is a different node or a leaf.
    check_tree(0);
    build_leaves();
    // Cleared so that no leaf pointer is kept from an earlier world.
    world.view_leaf = nullptr;
    return 1;
}

void unload_world() {
    DEBFUNC_ENTER();
    // A chunk left pending by a stopped load is freed first, then any raw blocks not yet unpacked.
    free_pending();
    for (uint32_t type = 0; type < CH_TYPES; type++)
        free_raw(type);
    void *lists[] = {world.model_list,    world.vis_data,    world.light_data, world.leaf_list,
                     world.plane_list,    world.vertex_list, world.node_list,  world.texinfo_list,
                     world.face_list,     world.extra_data,  world.edge_list,  world.marksurface_list,
                     world.surfedge_list, vis.leaf,          vis.node};
    for (void *list : lists)
        if (list) xfree(list);
    // The world and vis state go back to zero, so counts and pointers do not survive into the next
    // load_world; tnode_free and texmap_free_rows release their own data afterwards.
    world = world_t{};
    vis = vis_t{};
    tnode_free();
    texmap_free_rows();
}

} // namespace ombra
