// World loading: the wall world's records as the generator wrote them, the
// identification chunk and a chunk given twice, texture extents, sky faces,
// ambient light, unloading, and damaged worlds, each of which must end in its
// fatal message rather than a crash.
#include "host.h"

#include "file/streamio/streamio.h"

#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <tuple>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace ombra;

TEST_F(OmbraHost, WallWorldRecords) {
    load("wall.world"); // starts with an identification chunk
    EXPECT_EQ(world.models, 1);
    EXPECT_EQ(world.planes, 1);
    EXPECT_EQ(world.vertices, 4);
    EXPECT_EQ(world.edges, 5);
    EXPECT_EQ(world.surfedges, 4);
    EXPECT_EQ(world.faces, 1);
    EXPECT_EQ(world.nodes, 1);
    EXPECT_EQ(world.leaves, 3);
    EXPECT_EQ(world.marksurfaces, 1);
    EXPECT_EQ(world.vissize, 0);
    EXPECT_EQ(world.model_list[0].mins[0], -1001.0f);
    EXPECT_EQ(world.model_list[0].maxs[2], 1001.0f);
    EXPECT_EQ(world.plane_list[0].normal[1], 1.0f);
    EXPECT_EQ(world.plane_list[0].signbits, 0);
    const face_t &face = world.face_list[0];
    EXPECT_EQ(face.plane, &world.plane_list[0]);
    EXPECT_EQ(face.side, 1);
    EXPECT_EQ(face.numedges, 4);
    // s = x and t = z over -5..5: floor(-5/16) = -1, ceil(5/16) = 1.
    EXPECT_EQ(face.texturemins[0], -16);
    EXPECT_EQ(face.extents[0], 32);
    EXPECT_EQ(face.extents[1], 32);
    // Rounded -5 is -5, low four bits cleared: -16; ceil(5/16) x 16 = 16.
    EXPECT_EQ(face.smin, -16);
    EXPECT_EQ(face.smax, 16);
    EXPECT_EQ(face.midpoint[0], 0.0f);
    EXPECT_EQ(face.midpoint[1], 10.0f);
    EXPECT_EQ(face.lightmap, world.light_data);
    EXPECT_EQ(world.light_data[0], rgb(200, 100, 50));
    EXPECT_EQ(face.flags, 0);
    EXPECT_EQ(world.node_list[0].firstface, &world.face_list[0]);
    EXPECT_EQ(world.leaf_list[2].index, 2);
    EXPECT_EQ(world.leaf_list[2].compressed_vis, nullptr);
    EXPECT_EQ(world.view_leaf, nullptr);
    EXPECT_NE(read_file("warning.logfile").find("world contains no visibility info"), std::string::npos);
}

TEST_F(OmbraHost, ChunkGivenTwiceReplacesTheFirst) {
    load("wall_twice.world"); // a broken faces chunk first, the good one later
    EXPECT_EQ(world.faces, 1);
    EXPECT_EQ(world.face_list[0].numedges, 4);
}

TEST_F(OmbraHost, TextureExtentsInWholeBlocks) {
    load("wall_extents.world"); // s runs from 3.5 to 40.2
    const face_t &face = world.face_list[0];
    EXPECT_EQ(face.texturemins[0], 0); // floor(0.22) = 0
    EXPECT_EQ(face.extents[0], 48);    // ceil(2.51) = 3 blocks
    EXPECT_EQ(face.smin, 0);           // 3.5 rounds to 4, low bits cleared
    EXPECT_EQ(face.smax, 48);
    EXPECT_EQ(face.tmin, -16); // t = z over -5..5: -5 rounds to -5 = ...11111011, cleared -16
    EXPECT_EQ(face.tmax, 16);
}

TEST_F(OmbraHost, SkyTexturesMakeSpecialFaces) {
    for (const char *name : {"gfx/SkY_1", "sky", "dir.sky/wall"}) {
        SCOPED_TRACE(name);
        load("wall.world", 320, 200, name);
        const face_t &face = world.face_list[0];
        const bool sky = std::string(name) != "dir.sky/wall";
        EXPECT_EQ((face.flags & FACE_SPECIAL) != 0, sky);
        EXPECT_EQ(face.extents[0], sky ? 16384 : 32);
        EXPECT_EQ(face.texturemins[1], sky ? -8192 : -16);
    }
}

TEST_F(OmbraHost, AmbientLightLiftsAndClampsSamples) {
    struct Case {
        const char *lines;
        uint32_t first;
        const char *warning;
    } cases[] = {
        {"ambient.light.r = 0.5\nambient.light.g = -0.5\nambient.light.b = 0.0\n", rgb(255, 0, 50), nullptr},
        {"ambient.light.r = 0.1\nambient.light.g = 0.0\nambient.light.b = 1.5\n", rgb(225, 100, 255),
         "ambient blue channel bound error (1.50)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        use_fresh_logs();
        load_config("ombra.lights", c.lines, 3);
        load("wall.world");
        EXPECT_EQ(world.light_data[0], c.first);
        EXPECT_NE(read_file("verbose.logfile").find("global_ambient lightning is active"), std::string::npos);
        if (c.warning) {
            EXPECT_NE(read_file("warning.logfile").find(c.warning), std::string::npos);
        }
        config_unload();
    }
    // The ambient light is kept from load to load: back to none.
    load_config("ombra.lights", "ambient.light.r = 0.0\nambient.light.g = 0.0\nambient.light.b = 0.0\n", 3);
    load("wall.world");
    EXPECT_EQ(world.light_data[0], rgb(200, 100, 50));
    config_unload();
}

TEST_F(OmbraHost, MissingWorldFileReturnsZero) {
    frame_init(320, 200, 32);
    make_texture_list();
    EXPECT_EQ(load_world("no-such.world"), 0);
}

#if WREN_DEVELOPMENT
// The bytes the memory layer holds, as memio_track reports them last.
static unsigned long bytes_in_use() {
    memio_track();
    const std::string log = read_file("verbose.logfile");
    const auto found = matches(log, R"(memio: ([0-9]+) bytes \( *[0-9.]+ MB\) in use)");
    return found.empty() ? 0 : std::stoul(found.back()[1]);
}

// A world drawn and unloaded leaves nothing of its own behind, the texture
// row tables its surfaces asked for included: the room's surfaces have sizes
// that the wall drawn first had not. (The stream layer's records of the
// room's file name, which it keeps, are made before the count.)
TEST_F(OmbraHost, UnloadedWorldLeavesNothingBehind) {
    start("wall.world");
    draw();
    finish();
    unload_world();
    xfile_t *room = xfopen(world_path("room.world").c_str(), "rb");
    ASSERT_NE(room, nullptr);
    xfclose(room);
    const unsigned long before = bytes_in_use();
    ASSERT_GT(before, 0u);
    make_texture_list();
    ASSERT_EQ(load_world(world_path("room.world").c_str()), 1);
    begin();
    for (uint16_t yaw : {0, 16384, 32768, 49152}) {
        camera.ang[2] = yaw;
        draw();
    }
    finish();
    unload_world();
    EXPECT_EQ(bytes_in_use(), before);
}
#endif

TEST_F(OmbraHost, DamagedWorldsEndInTheirFatalMessage) {
    struct Case {
        const char *file;
        const char *what;
    } cases[] = {
        {"corrupt_face_plane.world", "face 0: plane index 1 out of range"},
        {"corrupt_face_surfedges.world", "face 0: surfedges 2 to 6 out of range"},
        {"corrupt_face_edges.world", "face 0: 33 edges, at most 32"},
        {"corrupt_face_texinfo.world", "face 0: texture projection index 1 out of range"},
        {"corrupt_face_light.world", "face 0: light offset 9 out of range"},
        {"corrupt_lights_short.world", "face 0: light samples reach beyond the light data"},
        {"corrupt_light_block.world", "face 0: light block of 320 texels is larger than 17 samples"},
        {"corrupt_surfedge.world", "surfedge 1: edge index -5 out of range"},
        {"corrupt_edge_vertex.world", "edge 2: vertex index 4 out of range"},
        {"corrupt_miptex.world", "texture projection 0: texture index 1 out of range"},
        {"corrupt_marksurface.world", "marksurface 0: face index 1 out of range"},
        {"corrupt_leaf_marksurfaces.world", "leaf 2: marksurfaces 0 to 2 out of range"},
        {"corrupt_leaf_vis.world", "leaf 2: visibility offset 1 out of range"},
        {"corrupt_node_plane.world", "node 0: plane index 3 out of range"},
        {"corrupt_node_child.world", "node 0: child -4 out of range"},
        {"corrupt_node_faces.world", "node 0: faces 0 to 2 out of range"},
        {"corrupt_node_cycle.world", "node tree has a cycle at node 0"},
        {"corrupt_model_root.world", "model 0: root node 1 out of range"},
        {"corrupt_no_models.world", "no models"},
        {"corrupt_item_size.world", "chunk 0 has items of 10 bytes instead of 20"},
        // Numbers that are not finite, and extents a frame could not hold.
        {"corrupt_texinfo_nan.world", "texture projection 0: s axis not finite"},
        {"corrupt_texinfo_offset.world", "texture projection 0: t offset not finite"},
        {"corrupt_vertex_nan.world", "vertex 2: coordinate not finite"},
        {"corrupt_plane_inf.world", "plane 0: distance not finite"},
        {"corrupt_face_no_edges.world", "face 0: texture extent of -1999968 texels out of range"},
        {"corrupt_face_extents.world", "face 0: texture extent of 10000000000 texels out of range"},
        // Ranges whose ends lie beyond 32 bits (inputs found by fuzzing).
        {"fuzz_node_faces.world", "node 4: faces 1107296257 to 2222981121 out of range"},
        {"fuzz_leaf_marksurfaces.world", "leaf 0: marksurfaces 1684300900 to 3368601800 out of range"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = world_path(c.file);
        EXPECT_EXIT(load(c.file), ::testing::ExitedWithCode(1),
                    "handler\\.error/OmbraRender::loading .*corrupt world file '" + regex_quote(path) +
                        "' \\(" + regex_quote(c.what) + "\\)");
    }
    EXPECT_EXIT(load("corrupt_truncated.world"), ::testing::ExitedWithCode(1),
                "handler\\.error/chunkfile .*reaches beyond the end of file");
    EXPECT_EXIT(load("unknown_chunk.world"), ::testing::ExitedWithCode(1),
                "handler\\.error/OmbraRender::loading .*Unknown chunk \\(1\\)");
}

// One damaged world: a good world's bytes with one of them changed.
struct DamagedByte {
    const std::string *good;
    const char *world;
    size_t at;
    char value;
};

// A fatal error of the system while a child tries a world: the message goes
// to the child's standard error and the world's index with the refusal bit
// to the progress pipe; then the child goes back to its loop, as a fuzzing
// loop does, leaving what the refused load had allocated or opened.
constexpr uint32_t refused_bit = 0x80000000u;
static int progress_pipe = -1;
static uint32_t current_world = 0;
static jmp_buf refused_world;

__attribute__((noreturn))
WREN_PRINTF(4, 5) static void refuse_world(const char *file, int line, const char *ident, const char *format,
                                           ...) {
    char text[STRING_MAX];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fprintf(stderr, "fatal error %s %s(%d): %s\n", ident, file, line, text);
    const uint32_t refusal = current_world | refused_bit;
    if (write(progress_pipe, &refusal, sizeof refusal) != sizeof refusal) _exit(3);
    longjmp(refused_world, 1);
}

// One damaged world loaded and, when it loads, drawn as a host sets the
// renderer up (from two points, then a line test); then what the set-up
// allocated is taken down. Each world has a file of its own: a refused load
// may leave its stream open. Nothing here may need a destructor, since a
// refusal leaves by longjmp.
static void try_damaged_world(const DamagedByte &damage, const char *name) {
    using namespace ombra;
    alignas(16) static uint8_t cache[1 << 20];
    static std::string bad;
    bad = *damage.good;
    bad[damage.at] = damage.value;
    write_file(name, bad);
    if (!load_world(name)) return;
    ombra_set_up_renderer(cache, sizeof cache);
    camera = camera_t{};
    for (float height : {0.0f, 4.0f}) {
        camera.loc[1] = height;
        set_view_info(&camera);
        sbuffer_clean();
        render_world(camera.loc);
        sbuffer_scan();
    }
    const float a[3] = {0, 0, 0}, b[3] = {0, 200, -50};
    tnode_testline(a, b, nullptr);
    sbuffer_deinit();
    surfcache_deinit();
}

// In a child: tries the damaged worlds from `first` on, writing each one's
// index to `progress` before it starts, so that a crash names its world.
// Ends with status 0 after `count` worlds, before the streams or the memory
// layer's table of blocks run out with what the worlds keep.
[[noreturn]] static void load_damaged_worlds(const std::vector<DamagedByte> &worlds, size_t first,
                                             size_t count, int progress) {
    using namespace ombra;
    if (!freopen("damaged.err", "w", stderr)) _exit(3);
    progress_pipe = progress;
    xerror = refuse_world;
    frame_init(64, 48, 32);
    init_view_info();
    if (!color_getmask("bgr24", &colormask)) _exit(3);
    make_texture_list();
    static char name[64];
    for (size_t i = first; i < worlds.size() && i < first + count; i++) {
        current_world = static_cast<uint32_t>(i);
        if (write(progress, &current_world, sizeof current_world) != sizeof current_world) _exit(3);
        snprintf(name, sizeof name, "damaged-%zu.world", i);
        if (setjmp(refused_world) == 0) try_damaged_world(worlds[i], name);
        remove(name);
    }
    _exit(0);
}

// Bytes of the wall and corridor worlds damaged one at a time (to 0xff and
// to 0x80; every fourth byte of the wall, every ninth of the corridor):
// each world either loads and draws a frame or ends in a fatal message of
// the system, never in a crash or a sanitizer's report. A child goes through
// the worlds one after another (a process for each costs far more than the
// world), and a fatal error brings it back to the next world.
TEST_F(OmbraHost, DamagedBytesNeverCrash) {
    const std::string wall = read_file(world_path("wall.world")),
                      corridor = read_file(world_path("corridor.world"));
    std::vector<DamagedByte> worlds;
    for (auto [name, good, step] :
         {std::tuple{"wall.world", &wall, 4}, std::tuple{"corridor.world", &corridor, 9}})
        for (size_t at = 0; at < good->size(); at += step)
            for (char value : {'\xff', '\x80'})
                worlds.push_back({good, name, at, value});

    constexpr size_t worlds_per_child = 200;
    size_t loaded = 0, refused = 0, next = 0;
    while (next < worlds.size()) {
        int progress[2];
        ASSERT_EQ(pipe(progress), 0);
        fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(progress[0]);
            load_damaged_worlds(worlds, next, worlds_per_child, progress[1]);
        }
        close(progress[1]);
        uint32_t index = 0, last = UINT32_MAX;
        size_t tried = 0, refusals = 0;
        while (read(progress[0], &index, sizeof index) == sizeof index) {
            if (index & refused_bit) {
                refusals++;
            } else {
                tried++;
                last = index;
            }
        }
        close(progress[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_NE(last, UINT32_MAX) << "the child tried no world, status " << status;
        const DamagedByte &world = worlds[last];
        const std::string what = std::string(world.world) + ", byte " + std::to_string(world.at) +
                                 " set to " + std::to_string(static_cast<uint8_t>(world.value));
        // A crash, or a sanitizer's report (status 1), while the child tried its last world.
        ASSERT_TRUE(WIFEXITED(status)) << what << ": signal " << WTERMSIG(status);
        ASSERT_EQ(WEXITSTATUS(status), 0) << what << ":\n" << read_file("damaged.err");
        loaded += tried - refusals;
        refused += refusals;
        next = last + 1;
    }
    EXPECT_GT(loaded, 0u);
    EXPECT_GT(refused, 0u);
    EXPECT_EQ(loaded + refused, worlds.size());
}
