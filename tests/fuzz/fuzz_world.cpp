// Fuzzing harness of the renderer's world files: load the input as the world,
// which reads its chunks and checks every count, index and tree link, with
// one 16 x 16 texture for the world's texture projections to name; a world
// that loads is drawn, as a host sets the renderer up, from a few views and
// with a dynamic light, so that what only a frame reaches is fuzzed too. The
// views stand, as a host's camera does, inside open leaves (index above 0),
// never in solid space. A damaged world must be refused at load: a failed
// internal check, at load or in a frame, is a finding (an abort), not a
// rejection. A world that loads prints a digest of the frame its views drew.
// Many inputs may run in one process: what they share is made once before
// the first input, and after each input, whether it ended in a fatal error
// anywhere or not, what the set-up allocated and the world go again and the
// frame is cleared, so that every input starts as the first did, with the
// same outcome, frame and path through the code.
#include "fuzz.h"
#include "../ombra/renderer_setup.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "file/streamio/streamio.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/mipmap.h"
#include "ombra/ombra.h"
#include "xmath/xmath.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static const char *source_ident = "fuzz::world";

namespace {

xerror_func_t fatal_error; // the handler in place before the harness's
bool drawn;                // the last run got as far as the set-up

// Fatal errors pass on to the handler in place, failed checks abort.
__attribute__((noreturn))
WREN_PRINTF(4, 5) void checked_error(const char *file, int line, const char *ident, const char *format, ...) {
    char text[STRING_MAX];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (strncmp(text, "xverify(", 8) == 0 || strncmp(text, "xassert(", 8) == 0) {
        fprintf(stderr, "fuzz: failed check %s(%d): %s\n", file, line, text);
        abort();
    }
    fatal_error(file, line, ident, "%s", text);
}

void make_texture() {
    using namespace ombra;
    bitmap *level = bitmap_alloc2(16, 16, 32);
    mipmap_list = static_cast<::mipmap **>(xcalloc(MAX_MIPS, sizeof(::mipmap *)));
    mipmap_list[0] = mipmap_build2(1, &level);
    mipmap_set_name(mipmap_list[0], 0, "textures/wall");
    mipmaps = 1;
    bitmap_kill(level);
}

alignas(16) uint8_t cache_memory[1 << 20];

// The host's set-up after the world: visibility, line test, surface cache,
// texture mapper, span buffer, polygons, lights and motion blur.
void set_up() {
    using namespace ombra;
    drawn = true;
    ombra_set_up_renderer(cache_memory, sizeof cache_memory);
}

void draw(float x, float y, float z, uint16_t yaw) {
    using namespace ombra;
    camera = camera_t{};
    camera.loc[0] = x, camera.loc[1] = y, camera.loc[2] = z;
    camera.ang[2] = yaw;
    set_view_info(&camera);
    sbuffer_clean();
    render_world(camera.loc);
    sbuffer_scan();
}

// The span buffer's lists; the cache forgets its blocks, whose slots lie in
// the last world's faces; then the world goes with what was made from it,
// and the chunks of a load that stopped half way, which the next load would
// otherwise take for its own.
void take_down() {
    using namespace ombra;
    if (drawn) {
        drawn = false;
        sbuffer_deinit();
        surfcache_deinit();
    }
    unload_world();
}

// FNV-1a over the frame's pixels: what the views drew, and what they left
// of the frame as it was before them.
uint64_t frame_digest() {
    using namespace ombra;
    uint64_t hash = 0xcbf29ce484222325u;
    for (int i = 0; i < frame.tsize; i++)
        hash = (hash ^ frame.bits[i]) * 0x100000001b3u;
    return hash;
}

// Up to two camera points inside open leaves: of the origin, a point a little
// further in (where the test worlds are open) and the middle of the box of
// each of the first 64 leaves, the first two that the tree places in a leaf
// other than the solid 0. None when the world has no open leaf these reach.
int open_points(float (*points)[3]) {
    using namespace ombra;
    int count = 0;
    const auto take = [&](float x, float y, float z) {
        const float point[3] = {x, y, z};
        if (count < 2 && bsp_find_leaf(point) > 0) {
            points[count][0] = x, points[count][1] = y, points[count][2] = z;
            count++;
        }
    };
    take(0, 0, 0);
    take(0, 4, 0);
    for (int i = 1; i < world.leaves && i <= 64 && count < 2; i++) {
        const leaf_t &leaf = world.leaf_list[i];
        take(float((int64_t(leaf.mins[0]) + leaf.maxs[0]) / 2),
             float((int64_t(leaf.mins[1]) + leaf.maxs[1]) / 2),
             float((int64_t(leaf.mins[2]) + leaf.maxs[2]) / 2));
    }
    return count;
}

// The stream layer keeps a record of every name it opened and the latent
// cache a copy of every file it read, the world's too: an input would find
// the last input's, or none when it comes first. Each input finds instead
// the record and the cached copy of a file of `bytes` zero bytes under the
// world's name (a world file of one byte is refused as too short, so no
// input is ever served this copy).
void read_placeholder(size_t bytes) {
    fuzz_write_file("in.world", std::string(bytes, '\0'));
    xfile_t *stream = xfopen("in.world", "rb");
    if (!stream) XERROR("fuzz: failed to read back 'in.world'");
    xfclose(stream);
}

// The memory layer's table of blocks grows at its top only when no entry
// below is free, which a run holding more blocks at once than any before it
// would do alone: grown here, every input finds free entries.
void grow_block_table() {
    static void *blocks[1024];
    for (void *&block : blocks)
        block = xmalloc(1);
    for (void *block : blocks)
        xfree(block);
}

// Once per process: the failed-check handler, the frame, the view and the
// channel layout a display would give, and the texture list; what the
// library and the renderer otherwise make at their first use (the square
// root table, the light block of unlit faces and the frame's row table);
// the message handlers' look-ups, which the first verbose note and the first
// warning make (both given by the second placeholder); the placeholder world
// and the table of blocks.
void reset();

void prepare() {
    using namespace ombra;
    grow_block_table();
    fatal_error = xerror;
    xerror = checked_error;
    frame_init(64, 48, 32);
    init_view_info();
    if (!color_getmask("bgr24", &colormask)) XERROR("fuzz: no channel layout \"bgr24\"");
    make_texture();
    (void)xmath_fast_sqrt(1);
    surface_init();
    texmap_set_output(&frame);
    read_placeholder(2);
    reset();
}

// After every input: the set-up and the world go, the frame and the camera
// are as the first input found them, and so is the world's name.
void reset() {
    using namespace ombra;
    take_down();
    memset(frame.bits, 0, static_cast<size_t>(frame.tsize));
    camera = camera_t{};
    texmap_set_output(&frame);
    read_placeholder(1);
}

void run(std::string_view input) {
    using namespace ombra;
    fuzz_write_file("in.world", input);
    if (!load_world("in.world")) return;
    set_up();
    float points[2][3];
    const int count = open_points(points);
    // From the first point, the way the test worlds face, and turned around;
    // then from the second (or the first again), with a dynamic light that
    // lights the faces near it and moves on.
    if (count > 0) {
        const float *first = points[0], *second = points[count - 1];
        draw(first[0], first[1], first[2], 0);
        draw(first[0], first[1], first[2], 32768);
        dlight_t light{};
        light.origin[1] = 8;
        light.velocity[1] = 1;
        light.life = 2;
        light.radius = 100;
        light.r = light.g = light.b = 1;
        dlight_add(&light);
        draw(second[0], second[1], second[2], 0);
        dlight_update();
        draw(second[0], second[1], second[2], 0);
    }
    const float from[3] = {0, 0, 0}, to[3] = {0, 200, -50};
    tnode_testline(from, to, nullptr);
    printf("fuzz: world: frame %016llx\n", static_cast<unsigned long long>(frame_digest()));
}

} // namespace

const fuzz_target_t fuzz_target = {"world", 1, 1, run};
const fuzz_hooks_t fuzz_hooks = {prepare, reset};
