// The renderer's textures: a list file names up to 32 textures, one a line,
// each loaded from "$path.gfx$/<name>.m32" through the mipmap container. Every
// level must hold 32-bit texels, which are converted in place from the native
// layout to the output's colormask so that the mapper copies them unchanged.
#include "ombra/ombra.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"
#include "file/streamio/streamio.h"

#include <cctype>
#include <cstring>

namespace ombra {

[[maybe_unused]] static const char *source_ident = "OmbraRender::mipmap loading";

// The first word of a line, or NULL when it holds none.
static const char *texture_name(char *line) {
    char *word = line;
    while (*word && isspace(static_cast<unsigned char>(*word)))
        word++;
    if (!*word) return nullptr;
    char *end = word;
    while (*end && !isspace(static_cast<unsigned char>(*end)))
        end++;
    *end = '\0';
    return word;
}

static void convert_level(::mipmap *texture, int index, const char *path) {
    mip &level = texture->mip_list[index];
    if (level.bpp != 32)
        XERROR("mipmap '%s' level %d holds %d bpp texels, textures must be 32 bpp", path, index, level.bpp);
    if (level.xsize % 16 != 0 || level.ysize % 16 != 0)
        XWARNING("mipmap '%s' must be multiple of 16 texels", mipmap_get_name(texture, index));
    const size_t count = size_t(int64_t(level.xsize) * level.ysize);
    for (size_t i = 0; i < count; i++) {
        uint32_t word;
        memcpy(&word, level.bits + 4 * i, 4);
        int r, g, b, a;
        color_unpack(nullptr, static_cast<int>(word), &r, &g, &b, &a, 32);
        word = static_cast<uint32_t>(color_pack(&colormask, r, g, b, a, 32));
        memcpy(level.bits + 4 * i, &word, 4);
    }
}

void mipmaps_load(const char *list) {
    DEBFUNC_ENTER();
    xverify(list);
    xfile_t *stream = xfopen(list, "r");
    if (!stream) XERROR("can't open %s", list);
    mipmap_list = static_cast<::mipmap **>(xcalloc(MAX_MIPS, sizeof(::mipmap *)));
    mipmaps = 0;
    char line[1024];
    while (xfgets(line, sizeof line, stream)) {
        if (char *dot = strrchr(line, '.')) *dot = '\0';
        if (!line[0]) continue; // nothing before the last full stop
        const char *name = texture_name(line);
        if (!name) {
            // A blank line: the development configuration stops, the
            // release configuration passes over it.
            xverify(0);
            continue;
        }
        xverify_always(mipmaps < MAX_MIPS);
        char path[STRING_MAX];
        snprintf(path, sizeof path, "%s/%s.m32", "$path.gfx$", name);
        ::mipmap *texture = mipmap_load(path);
        if (!texture) XERROR("couldn't properly load mipmap '%s'", path);
        for (int i = 0; i < texture->mips; i++)
            convert_level(texture, i, path);
        mipmap_list[mipmaps++] = texture;
    }
    xfclose(stream);
}

void mipmaps_unload() {
    DEBFUNC_ENTER();
    if (!mipmap_list) return;
    for (int i = mipmaps - 1; i >= 0; i--)
        mipmap_kill(mipmap_list[i]);
    mipmaps = 0;
    xfree(mipmap_list);
    mipmap_list = nullptr;
}

void texture_level(int texture, int level, surface_texture_t *out) {
    xverify(level < MAX_MIP_LEVELS);
    xverify_always(texture >= 0 && texture < mipmaps);
    const ::mipmap *mip = mipmap_list[texture];
    xverify_always(mip);
    xverify_always(mip->mips > 0);
    // A level beyond the texture's own is its last.
    if (level >= mip->mips) level = mip->mips - 1;
    const ::mip &chosen = mip->mip_list[level < 0 ? 0 : level];
    out->texels = reinterpret_cast<uint32_t *>(chosen.bits);
    out->width = chosen.xsize;
    out->height = chosen.ysize;
}

} // namespace ombra
