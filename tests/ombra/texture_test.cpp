// Textures, surfaces and the texture mapper: the surface cache's block sizes
// and least-recently-used eviction; textures loaded from the list with their
// warnings and fatal messages; surfaces delivered raw or built from a shifted
// start texel; the mapper's perspective segments per mip level; and a wall
// with a quadrant-coloured texture drawn into the regions worked out by hand.
#include "host.h"

#include <algorithm>
#include <cmath>

using namespace ombra;

namespace {

alignas(16) uint8_t small_cache[4096];

class SurfaceCache : public OmbraHost {
  protected:
    void SetUp() override {
        OmbraHost::SetUp();
        surfcache_init(small_cache, sizeof small_cache);
    }
    void TearDown() override {
        surfcache_flush();
        surfcache_deinit();
    }
    surfcache_slot_t a{}, b{}, c{}, d{}, empty{}; // owners outlive the cache's blocks
};

uint8_t *data(const surfcache_slot_t &slot) {
    return static_cast<uint8_t *>(slot.block);
}

} // namespace

TEST_F(SurfaceCache, BlocksTakeHeaderAndRoundingAndEvictLeastRecentlyUsed) {
    // 1000 + 24 + 15 rounded down to 16: blocks of 1024 bytes, one after another.
    surfcache_alloc(&a, 1000);
    surfcache_alloc(&b, 1000);
    surfcache_alloc(&c, 1000);
    EXPECT_EQ(data(a), small_cache + SURFCACHE_HEADER);
    EXPECT_EQ(data(b) - data(a), 1024);
    EXPECT_EQ(data(c) - data(b), 1024);
    uint8_t *first = data(a);
    // A block of 1536 evicts a (its gap of 1024 is too small), then b.
    surfcache_alloc(&d, 1500);
    EXPECT_EQ(a.block, nullptr);
    EXPECT_EQ(b.block, nullptr);
    EXPECT_NE(c.block, nullptr);
    EXPECT_EQ(data(d), first);
    EXPECT_EQ(surfcache_check(&a), nullptr);
    EXPECT_EQ(surfcache_check(&c), c.block);
}

TEST_F(SurfaceCache, CheckMakesABlockTheMostRecent) {
    surfcache_alloc(&a, 1000);
    surfcache_alloc(&b, 1000);
    surfcache_alloc(&c, 1000);
    uint8_t *second = data(b);
    surfcache_check(&a); // now b, c, a in order of use
    surfcache_alloc(&d, 1500);
    EXPECT_NE(a.block, nullptr);
    EXPECT_EQ(b.block, nullptr);
    EXPECT_EQ(c.block, nullptr);
    EXPECT_EQ(data(d), second);
}

TEST_F(SurfaceCache, MisuseEndsTheRun) {
    EXPECT_EXIT(
        surfcache_alloc(&a, 4096), ::testing::ExitedWithCode(1),
        "requested blocksize \\(4128\\) is too large for active surface cache, please increase surface "
        "cache size\\.");
    EXPECT_EXIT(surfcache_alloc(&a, 0), ::testing::ExitedWithCode(1),
                "trying to allocate surface cache data with no size");
    EXPECT_EXIT(surfcache_free(&empty), ::testing::ExitedWithCode(1), "trying to free NULL surface cache");
    surfcache_alloc(&a, 10);
    EXPECT_EXIT(surfcache_alloc(&a, 10), ::testing::ExitedWithCode(1),
                "surface cache data already allocated");
}

// ---- Texture loading ----------------------------------------------------------------

TEST_F(OmbraHost, TextureListLoadsNamesSkipsFullStopsAndWarnsOfSmallLevels) {
    load_paths();
    ASSERT_NE(color_getmask("bgr24", &colormask), nullptr);
    mipmaps_load(world_path("textures.lst").c_str());
    ASSERT_EQ(mipmaps, 3); // quad, grey, narrow; the line "." is skipped
    EXPECT_EQ(mipmap_list[0]->mips, 4);
    EXPECT_STREQ(mipmap_get_name(mipmap_list[1], 0), "grey");
    uint32_t texel;
    memcpy(&texel, mipmap_list[0]->mip_list[0].bits + 4 * 63, 4); // row 0, column 63
    EXPECT_EQ(texel, rgb(0, 255, 0));
    // Of quad's 64, 32, 16 and 8 texel levels and narrow's 16 x 8 level:
    const std::string warnings = read_file("warning.logfile");
    EXPECT_EQ(matches(warnings, "must be multiple of 16 texels").size(), 2u);
    EXPECT_NE(warnings.find("mipmap 'quad8' must be multiple of 16 texels"), std::string::npos);
    EXPECT_NE(warnings.find("mipmap 'narrow' must be multiple of 16 texels"), std::string::npos);
    mipmaps_unload();
    EXPECT_EQ(mipmaps, 0);
}

TEST_F(OmbraHost, BadTextureListsEndTheRun) {
    load_paths();
    ASSERT_NE(color_getmask("bgr24", &colormask), nullptr);
    struct Case {
        const char *list;
        std::string message;
    } cases[] = {
        {"textures/missing", "couldn't properly load mipmap '.*textures/missing\\.m32'"},
        {"textures/bad_magic", "mipmap\\(.*bad_magic\\.m32\\) contains invalid magic number"},
        {"textures/truncated", "mipmap's mip-index number out of sequence"},
        {"textures/deep24", "textures/deep24\\.m32' level 0 holds 24 bpp texels, textures must be 32 bpp"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        write_file("one.lst", std::string(c.list) + "\n");
        EXPECT_EXIT(mipmaps_load("one.lst"), ::testing::ExitedWithCode(1), c.message);
    }
    EXPECT_EXIT(mipmaps_load("no-such.lst"), ::testing::ExitedWithCode(1), "can't open no-such\\.lst");
    // Thirty-three textures: the list holds 32.
    std::string many;
    for (int i = 0; i < 33; i++)
        many += "textures/grey\n";
    write_file("many.lst", many);
    EXPECT_EXIT(mipmaps_load("many.lst"), ::testing::ExitedWithCode(1),
                "xverify\\(mipmaps < MAX_MIPS\\) failed");
}

TEST_F(OmbraHost, MipDivideOtherThanTheDefaultWarnsAndHalvesTheDistances) {
    load_paths("[ombra.mipmaping] (1 entry)\n\nmip.divide = 128\n\n", 2);
    tmap3d_init();
    EXPECT_NE(read_file("warning.logfile")
                  .find("mip distance level (16384.00) out ranges default value (65536.00)"),
              std::string::npos);
    camera = camera_t{};
    set_view_info(&camera);
    face_t face{};
    const struct {
        float distance;
        int level;
    } cases[] = {{127, 0}, {129, 1}, {255, 1}, {257, 2}, {511, 2}, {513, 3}};
    for (const auto &c : cases) {
        face.midpoint[1] = c.distance;
        EXPECT_EQ(mipmap_level(&face), c.level) << c.distance;
    }
    config_unload();
}

// ---- Surfaces ---------------------------------------------------------------------------

TEST_F(OmbraHost, SurfacesBuiltFromTheShiftedStartOrHandedOverRaw) {
    load_paths();
    start_textured("quad.world");
    surface_texture_t out;
    float soffset = -1, toffset = -1;
    // Texture mins (-48, 16) on a 64 x 64 texture start at texel (16, 16).
    face_t face{};
    face.extents[0] = face.extents[1] = 32;
    face.texturemins[0] = -48;
    face.texturemins[1] = 16;
    ASSERT_EQ(surface_retrieve(&out, &face, 0, 0, &soffset, &toffset), 1);
    EXPECT_EQ(out.width, 32);
    EXPECT_EQ(out.height, 32);
    EXPECT_EQ(soffset, -48.0f);
    EXPECT_EQ(toffset, 16.0f);
    EXPECT_TRUE(face.flags & FACE_LIT);
    const uint32_t *texture = reinterpret_cast<uint32_t *>(mipmap_list[0]->mip_list[0].bits);
    int wrong = 0;
    for (int t = 0; t < 32; t++)
        for (int s = 0; s < 32; s++)
            wrong += out.texels[t * 32 + s] != texture[(t + 16) * 64 + (s + 16)];
    EXPECT_EQ(wrong, 0);
    // The second retrieval comes from the cache.
    const uint32_t *built = out.texels;
    ASSERT_EQ(surface_retrieve(&out, &face, 0, 0, &soffset, &toffset), 1);
    EXPECT_EQ(out.texels, built);

    // Extents 1088 x 64 at level 2 are 272 x 16: raw level 0, offsets 0.
    face_t wide{};
    wide.extents[0] = 1088;
    wide.extents[1] = 64;
    EXPECT_EQ(surface_retrieve(&out, &wide, 0, 2, &soffset, &toffset), 0);
    EXPECT_EQ(out.texels, texture);
    EXPECT_EQ(out.width, 64);
    EXPECT_EQ(soffset, 0.0f);
    EXPECT_EQ(toffset, 0.0f);
    EXPECT_FALSE(wide.flags & FACE_LIT);
    // A level beyond the texture's own count is its last.
    texture_level(1, 3, &out);
    EXPECT_EQ(out.width, 16);
    surfcache_free(&face.cache[0]);
}

// ---- The span mapper ------------------------------------------------------------------

// s = 50 x / (1 + x / 10) over a texture whose texel k holds k: the pixels at
// the ends of each segment are exact, those within it linear between them.
TEST_F(OmbraHost, SpansAreCorrectedEverySegmentOfTheirMipLevel) {
    frame_init(64, 4, 32);
    texmap_set_output(&frame);
    std::vector<uint32_t> texels(512 * 2);
    for (int k = 0; k < 512; k++)
        texels[k] = texels[512 + k] = static_cast<uint32_t>(k);
    const surface_texture_t texture{texels.data(), 512, 2};
    texmap_set_texture(&texture);
    const double gradients[9] = {0, 50, 0, 0, 0, 0, 1, 0.1, 0};
    const face_t face{}; // a raw texture
    auto exact = [](int x) {
        return static_cast<uint32_t>(std::nearbyint(50.0 * x / (1 + 0.1 * x) * 65536) / 65536);
    };
    auto row = [](int x) {
        uint32_t value;
        memcpy(&value, frame.bits + 4 * (64 + x), 4);
        return value;
    };

    texmap_set_texture_gradients(gradients, 0); // segments of 4, 4 and 2 pixels
    texmap_drawspan(&face, 1, 0, 10);
    for (int x : {0, 4, 8, 9})
        EXPECT_EQ(row(x), exact(x)) << x;
    EXPECT_NE(row(2), exact(2));
    EXPECT_GT(row(9), 0u);

    memset(frame.bits, 0, size_t(frame.tsize));
    texmap_set_texture_gradients(gradients, 2); // one segment of 10
    texmap_drawspan(&face, 1, 0, 10);
    EXPECT_EQ(row(0), exact(0));
    EXPECT_EQ(row(9), exact(9));
    EXPECT_NE(row(4), exact(4));
    // Linear from s(0) to s(9), within a step's rounding.
    EXPECT_NEAR(double(row(4)), 4 * (50.0 * 9 / 1.9) / 9, 1.0);

    // One pixel draws one texel and nothing beside it.
    memset(frame.bits, 0, size_t(frame.tsize));
    texmap_drawspan(&face, 1, 5, 6);
    EXPECT_EQ(row(5), exact(5));
    EXPECT_EQ(row(4), 0u);
    EXPECT_EQ(row(6), 0u);
}

TEST_F(OmbraHost, RowTablesBelongToWidthAndHeight) {
    std::vector<uint32_t> texels(16 * 16);
    const surface_texture_t tall{texels.data(), 16, 16}, flat{texels.data(), 16, 4};
    const int *a = texmap_set_texture2(&tall);
    const int *b = texmap_set_texture2(&flat);
    EXPECT_NE(a, b);
    EXPECT_EQ(a[1 + 15], 16 * 15);
    EXPECT_EQ(b[1 + 4], 16 * 3); // row 4 of four rows reads the last
    EXPECT_EQ(texmap_set_texture2(&tall), a);
    const surface_texture_t wide{texels.data(), 514, 1}, high{texels.data(), 1, 600};
    EXPECT_EXIT(texmap_set_texture2(&wide), ::testing::ExitedWithCode(1), "xsize overflow: 514");
    EXPECT_EXIT(texmap_set_texture2(&high), ::testing::ExitedWithCode(1), "ysize overflow: 600");
}

// ---- Whole frames -------------------------------------------------------------------------

// The 64 x 64 wall at depth 64 carries the texture once: at 320 x 200 its
// column is 160 x / 64 + 159.5 and its row -100 z / 64 + 99.5, so the
// quadrants (red, green; blue, white) fill columns 80..159 and 160..239 by
// rows 50..99 and 100..149.
TEST_F(OmbraHost, QuadrantTextureFillsTheQuadrantsOnScreen) {
    load_paths();
    start_textured("quad.world");
    draw();
    const uint32_t colours[4] = {rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255), rgb(255, 255, 255)};
    int wrong = 0;
    for (int y = 0; y < frame.ysize; y++)
        for (int x = 0; x < frame.xsize; x++) {
            uint32_t expected = 0;
            if (x >= 80 && x < 240 && y >= 50 && y < 150) expected = colours[(y >= 100) * 2 + (x >= 160)];
            if (pixel(x, y) != expected && wrong++ < 5)
                ADD_FAILURE() << x << "," << y << " = " << std::hex << pixel(x, y);
        }
    EXPECT_EQ(wrong, 0);
    // A still camera's second frame reads the surface from the cache.
    const void *block = world.face_list[0].cache[0].block;
    ASSERT_NE(block, nullptr);
    draw();
    EXPECT_EQ(world.face_list[0].cache[0].block, block);
    EXPECT_EQ(pixel(100, 60), colours[0]);
}

// A whole-texture surface covers its 64 x 64 texture level: 4 x 4 blocks, a
// light row of 5, while the face's light block holds 2 x 2 samples. Blocks
// past the samples take the last one instead of reading beyond them.
TEST_F(OmbraHost, WholeTextureSurfacesKeepToTheirLightSamples) {
    load_paths();
    start_textured("lit.world");
    face_t face = world.face_list[0];
    face.flags |= FACE_WHOLE;
    face.extents[0] = face.extents[1] = 16;
    face.texturemins[0] = face.texturemins[1] = 0;
    const uint32_t samples[4] = {rgb(0, 0, 1), rgb(0, 0, 2), rgb(0, 0, 3), rgb(0, 0, 4)};
    face.lightmap = const_cast<uint32_t *>(samples);
    surface_texture_t out;
    float soffset, toffset;
    ASSERT_EQ(surface_retrieve(&out, &face, 0, 0, &soffset, &toffset), 1);
    EXPECT_FALSE(face.flags & FACE_LIT); // looked up with wrapping
    ASSERT_EQ(out.width, 64);
    ASSERT_EQ(out.height, 64);
    const uint32_t *texture = reinterpret_cast<uint32_t *>(mipmap_list[0]->mip_list[0].bits);
    int wrong = 0;
    for (int t = 0; t < 64; t++)
        for (int s = 0; s < 64; s++) {
            const int index = std::min(5 * (t / 16) + s / 16, 3);
            const uint32_t texel = texture[t * 64 + s];
            const uint32_t blue = std::min<uint32_t>(((texel >> 16) & 255) + index + 1, 255);
            wrong += out.texels[t * 64 + s] != ((texel & 0xff00ffff) | blue << 16);
        }
    EXPECT_EQ(wrong, 0);
    surfcache_free(&face.cache[0]);
}
