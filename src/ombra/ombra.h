// OmbraRender, the software renderer of BSP worlds: its records, its shared
// globals and the entry points of every module. A host sets it up in a fixed
// order (frame, view, output, textures, world, visibility, span buffer) and
// then per frame sets the view, cleans the span buffer, walks the tree, scans
// the spans and blits the frame. Screen coordinates and span edges are 16.16
// fixed point, angles 16 bits per full turn, world coordinates floats.
#pragma once

#include "core/wren.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/mipmap.h"

#include <cstdint>

namespace ombra {

constexpr int MAX_MIPS = 32;          // textures in the list
constexpr int MAX_MIP_LEVELS = 4;     // levels per texture
constexpr int MAX_FACE_EDGES = 32;    // edges of one world face
constexpr int MAX_POINTS = 64;        // vertices made by one clip
constexpr int BLOCKLIGHT_SMAX = 18;   // light samples across a light block
constexpr int BLOCKLIGHT_TMAX = 18;   // light samples down a light block
constexpr int MAX_FRAME_SIZE = 32767; // frame side that 16.16 columns can hold

// Face flags.
constexpr int FACE_LIT = 1;     // the last surface retrieval built a lit surface
constexpr int FACE_SPECIAL = 2; // drawn from the raw texture, never lit or cached
constexpr int FACE_WHOLE = 4;   // the surface covers whole texture levels

// Clip-code bits of a projected vertex.
constexpr int CLIP_LEFT = 1, CLIP_RIGHT = 2, CLIP_TOP = 4, CLIP_BOTTOM = 8, CLIP_BEHIND = 16;

// ---- Frame and output ---------------------------------------------------------

struct frame_t {
    int xsize, ysize;
    int bpp;
    int tsize; // pixel bytes
    float xcenter, ycenter;
    float xscale, yscale;
    uint8_t *bits;  // rows top first, xsize 32-bit words each
    uint8_t *mblur; // the previous frame kept by motion blur, NULL while it is off
};

struct output_t {
    const char *name; // a pattern
    void (*output_blit)(frame_t *frame);
    void (*output_open)(frame_t *frame);
    void (*output_close)();
};

// ---- World ----------------------------------------------------------------------

struct plane_t {
    float normal[3];
    float dist;
    int32_t type;     // 0, 1, 2: axial on x, y, z; other: general
    uint8_t signbits; // bit j set when normal[j] < 0
};

struct model_t {
    float mins[3], maxs[3], origin[3];
    int32_t headnode[4];
};

struct vertex_t {
    float point[3];
};

// A world edge: the indexes of its start and end vertex.
struct dedge_t {
    int32_t v[2];
};

struct texinfo_t {
    float vecs[2][4]; // s axis and offset, t axis and offset
    int32_t miptex;
    int32_t flags; // bit 0 special face, bit 1 whole-texture surface
};

// One mip level's entry of a face's surface cache (built by the surface cache).
struct surfcache_slot_t {
    int width, height;
    float soffset, toffset;
    void *block; // the surface-cache block, NULL when none
};

struct face_t {
    plane_t *plane;
    int side;
    int firstedge; // first surfedge index
    int numedges;
    int texinfo;
    int smin, smax, tmin, tmax;
    int texturemins[2];
    int extents[2];
    uint32_t *lightmap; // first packed light sample, NULL when unlit
    float midpoint[3];
    surfcache_slot_t cache[MAX_MIP_LEVELS];
    int visframe;
    int dlightcount;
    int flags;
};

struct node_t {
    plane_t *plane;
    int32_t children[2]; // >= 0 node index, < 0 minus one minus leaf index
    int32_t unused;
    int32_t mins[3], maxs[3];
    face_t *firstface;
    int numfaces;
};

struct leaf_t {
    int index;
    int contents;
    uint8_t *compressed_vis; // the leaf's visibility row, NULL when none
    int32_t mins[3], maxs[3];
    int firstmarksurface;
    int nummarksurfaces;
};

struct world_t {
    int models, vissize, leaves, planes, vertices, nodes, texinfos, faces, extras, edges, marksurfaces,
        surfedges;
    model_t *model_list;
    uint8_t *vis_data;
    uint32_t *light_data;
    int lights; // light samples in light_data
    leaf_t *leaf_list;
    plane_t *plane_list;
    vertex_t *vertex_list;
    node_t *node_list;
    texinfo_t *texinfo_list;
    face_t *face_list;
    uint8_t *extra_data;
    dedge_t *edge_list;
    int32_t *marksurface_list;
    int32_t *surfedge_list;
    leaf_t *view_leaf;
};

// ---- View and camera ------------------------------------------------------------

struct camera_t {
    float loc[3];
    float vel[3];
    uint16_t ang[3]; // pitch, roll, yaw; 65536 a full turn
    uint16_t vang[3];
};

struct point_t {
    float x, y, z; // view coordinates, z the depth
    uint8_t clip_code;
    int sx, sy; // 16.16 screen position
};

// ---- Visibility -----------------------------------------------------------------

struct vis_t {
    uint8_t *node; // one byte per node
    uint8_t *leaf; // one bit per leaf
};

struct tnode_t {
    int type;
    float normal[3];
    float dist;
    int children[2]; // >= 0 tnode index, < 0 a leaf's contents
    plane_t *plane;
};

// ---- Span buffer ----------------------------------------------------------------

struct surf_t;

struct edge_t {
    int u;     // 16.16 column on the current row
    int ustep; // 16.16 column change per row
    int leading;
    surf_t *surf;
    edge_t *next, *prev;
    edge_t *nextremove;
};

struct surf_t {
    surf_t *next, *prev;
    int last_u;
    int spanstate;
    int key; // larger is nearer
    int ready;
    face_t *face; // NULL for the background
    int *row_table;
    uint32_t *texels;
    int wmask, hmask;
    int miplevel;
    double gradients[9];
};

struct span_t {
    int u, v, count;
    surf_t *surf;
};

// ---- Shared globals ---------------------------------------------------------------

extern world_t world;
extern vis_t vis;
extern frame_t frame;
extern camera_t camera;
extern color_mask_t colormask;
extern ::colormap *colormap;
extern int user;
extern int mipmaps;
extern ::mipmap **mipmap_list;
extern uint8_t trans_table[65536];

// ---- Dynamic lights ---------------------------------------------------------------

constexpr int MAX_DLIGHTS = 32;

struct dlight_t {
    float origin[3];
    float velocity[3]; // added to the origin every frame
    int kind;          // 0 to 3
    int life;          // live while above 0, -1 free
    int decay;
    int bounce; // reverse the velocity before entering solid space
    int dot;    // draw a dot at the light's screen position
    float radius, minlight;
    float r, g, b;
    int extra; // copied with the light
};

extern dlight_t light_list[MAX_DLIGHTS];

// A texture handed to the span drawer: 32-bit texels, rows one after another.
struct surface_texture_t {
    uint32_t *texels;
    int width, height;
};

// The vertex that a face's k-th surfedge starts from: the start of edge e
// for a surfedge e >= 0, the end of edge -e otherwise.
inline const float *face_vertex(const face_t *face, int k) {
    const int32_t e = world.surfedge_list[face->firstedge + k];
    const dedge_t &edge = world.edge_list[e >= 0 ? e : -e];
    return world.vertex_list[edge.v[e >= 0 ? 0 : 1]].point;
}

// ---- frame, output, o_disp ----------------------------------------------------------
void frame_init(int xsize, int ysize, int bpp);
output_t *output_select(const char *name);
void display_open(frame_t *frame);
void display_blit(frame_t *frame);
void display_close();

// ---- load, tmap3d ---------------------------------------------------------------------
int load_world(const char *filename);
// Frees the world's lists, the blocks a load that stopped half way left, the
// visibility marks, the line-test tree and the texture row tables that its
// surfaces asked for, and empties the world record, so that a later load in
// the same process starts as the first did (the program loads one world and
// never calls it; the world fuzzing harness loads many). The surface cache
// and the span buffer must be taken down first.
void unload_world();
void get_face_extent(int face_index, int *smin, int *tmin, int *smax, int *tmax);
// The least and greatest s and t of the face's vertices in its projection.
void face_texture_bounds(const face_t *face, double mins[2], double maxs[2]);

// ---- 3d, camera -------------------------------------------------------------------------
extern double clip_scale_x, clip_scale_y;
void init_view_info();
void set_view_info(const camera_t *camera);
void transform_point_raw(point_t *out, const float in[3]);
void transform_point(point_t *out, const float in[3]);
void transform_rotated_point(point_t *point);
void project_point(point_t *point);
void transform_vector(float out[3], const float in[3]);
void rotate_c2w(const float source[3], float destination[3]);
void rotate_vec(float vector[3]);
float rotate_single_vec(const float vector[3], int vector_direction);
void compute_view_frustrum(plane_t planes[4]);
double dist_from_viewer(const float point[3]);
double dist2_from_viewer(const float point[3]);
double camera_yaw(const float vector[3]);
void camera_angle(const float direction[3], uint16_t angles[3]);
void camera_dump(const char *filename);
int camera_undump(const char *filename);

// ---- bsp, render, testline ----------------------------------------------------------------
void vis_init();
int bsp_find_leaf(const float position[3]);
void render_world(const float position[3]);
void tnode_make();
void tnode_free(); // the line-test tree goes; tnode_make makes a new one
plane_t *tnode_testline(const float start[3], const float end[3], float hit[3]);

// ---- poly, clippoly -----------------------------------------------------------------------
void polydraw_init();
void polydraw_deinit();
void draw_face(face_t *face);
int clip_poly(int n, point_t **list, int mask, point_t ***out);
// Puts every vertex of the clipper's pool back at the screen origin
// (polydraw_init does).
void clip_poly_init();

// ---- sbuffer ------------------------------------------------------------------------------
void sbuffer_init();
void sbuffer_clean();
void sbuffer_add(int count, point_t **vertices, face_t *face);
void sbuffer_scan();
void sbuffer_deinit();

// ---- surface, surfcach ----------------------------------------------------------------------
constexpr int SURFCACHE_HEADER = 24; // bytes in front of each cache block's data
void surface_init();
int surface_retrieve(surface_texture_t *out, face_t *face, int texture, int level, float *soffset,
                     float *toffset);
void surface_flushall();
void surfcache_init(void *block, int size);
void *surfcache_alloc(surfcache_slot_t *slot, int bytes);
void *surfcache_check(surfcache_slot_t *slot);
void surfcache_free(surfcache_slot_t *slot);
void surfcache_flush();
void surfcache_list();
void surfcache_report();
// Forgets the cache's memory (its blocks' slots must be flushed first), so that
// a new set-up may hand it another block.
void surfcache_deinit();

// ---- mipload, tmap3d, texmap --------------------------------------------------------------
void mipmaps_load(const char *list);
void mipmaps_unload();
// Level `level` of texture `texture` (its last level when it has fewer).
void texture_level(int texture, int level, surface_texture_t *out);
void tmap3d_init();
void tmap3d_deinit();
int mipmap_level(const face_t *face);
void compute_texture_gradients(const face_t *face, int texinfo, int level, float soffset, float toffset,
                               double gradients[9]);
void texmap_set_output(frame_t *frame);
int *texmap_set_texture2(const surface_texture_t *texture);
// Frees the row tables made so far (unload_world does); the next texture of
// each size makes its table again.
void texmap_free_rows();
void texmap_set_texture(const surface_texture_t *texture);
void texmap_set_texture_gradients(const double gradients[9], int level);
void texmap_drawspan(const face_t *face, int row, int first, int end);
// The texture state of the span drawer, set per surface by the span buffer.
extern uint32_t *qmap_tex;
extern int qmap_wid, qmap_ht;
extern int *qmap_tex_row_table;

// ---- dlight -------------------------------------------------------------------------------
void dlight_init();
int dlight_add(const dlight_t *light);
void dlight_update();
void dlight_mark();
uint32_t *dlight_build(const face_t *face);
int dlight_track(const dlight_t *light);
void dlight_deinit();

// ---- mblur --------------------------------------------------------------------------------
void mblur_init();
void mblur_switch(int mode);
uint8_t *mblur_frame(frame_t *frame);

// ---- cmdline ------------------------------------------------------------------------------
constexpr int USER_EXIT = 4; // the bit of `user` that asks the host loop to end
void commandline_init();
void commandline_add(int key);
void commandline_flush();

// ---- particle -----------------------------------------------------------------------------
constexpr int PARTSYS_BURST = 0, PARTSYS_ATTRACTION = 1;

struct particle_t {
    float pos[3], vel[3];
    int mass, range; // attraction only: 0 or 1, and 0 to 19
    int colour;      // packed with colormask
    int alive;       // 1 while the particle takes force
};

struct partsys_t {
    int type;                  // PARTSYS_BURST, PARTSYS_ATTRACTION; others start at rest
    int particles;             // > 0
    particle_t *particle_list; // owned by the system, NULL before the first start
    float origin[3];
    float force[3];           // added to a live burst particle's velocity at every move
    float speed;              // largest starting speed of a burst
    uint8_t start[3], end[3]; // r, g, b graded along the list
};

void partsys_init(partsys_t *partsys);
void partsys_reset(partsys_t *partsys);
void partsys_setpos(partsys_t *partsys, const float position[3]);
void partsys_move(partsys_t *partsys);
void partsys_kill(partsys_t *partsys); // frees the particles, not the record

} // namespace ombra
