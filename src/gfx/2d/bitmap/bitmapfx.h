// The effect framework: every image operation is a static driver record with
// typed, named parameters and named procedures. Effects are entered into one
// registry at start-up; callers store and read parameters by key, call
// procedures with their parameter checks, run an effect on a bitmap with
// depth negotiation, save and load presets and carry out meta commands.
#pragma once

#include "core/dtype.h"
#include "core/wren.h"

#include <cstddef>
#include <cstdint>

struct bitmap;
struct colormap;
struct bitmapfx_driver_t;
struct dtype_stack_t;

// ---- Parameter flags -------------------------------------------------------------
// (bit 0x01 has no meaning)
constexpr uint32_t BITMAPFX_REQUIRED = 0x02; // must hold a value when a procedure it applies to runs
constexpr uint32_t BITMAPFX_INTERNAL = 0x04; // working field: not stored, read, listed or applied
constexpr uint32_t BITMAPFX_CLEANUP = 0x08;  // emptied by bitmapfx_reset; must be empty at a call
constexpr uint32_t BITMAPFX_SOURCE = 0x10;   // an input; bitmaps must match an "in" pattern
constexpr uint32_t BITMAPFX_TARGET = 0x20;   // an output; bitmaps must match an "out" pattern

// ---- The nine value types the framework adds to the type descriptions -------------
constexpr int DTYPE_CMAP = 0xa01f;       // a colormap pointer (held), no text form
constexpr int DTYPE_RGBPACK = 0xa02f;    // rgbpack_t
constexpr int DTYPE_RGBAPACK = 0xa03f;   // rgbapack_t
constexpr int DTYPE_RGBINT = 0xa04f;     // rgbint_t
constexpr int DTYPE_RGBAINT = 0xa05f;    // rgbaint_t
constexpr int DTYPE_RGBSCALAR = 0xa06f;  // rgbscalar_t
constexpr int DTYPE_RGBASCALAR = 0xa07f; // rgbascalar_t
constexpr int DTYPE_BITMAP = 0xa08f;     // a bitmap pointer (held), no text form
constexpr int DTYPE_PIXEL = 0xa09f;      // uint32_t pixel word

// Value records of the colour types; their sizes are the types' sizes.
struct rgbpack_t {
    uint8_t r, g, b;
};
struct rgbapack_t {
    uint8_t r, g, b, a;
};
struct rgbint_t {
    int32_t r, g, b; // 0..255
};
struct rgbaint_t {
    int32_t r, g, b, a; // 0..255
};
struct rgbscalar_t {
    double r, g, b; // 0..1
};
struct rgbascalar_t {
    double r, g, b, a; // 0..1
};
static_assert(sizeof(rgbpack_t) == 3 && sizeof(rgbapack_t) == 4 && sizeof(rgbint_t) == 12 &&
                  sizeof(rgbaint_t) == 16 && sizeof(rgbscalar_t) == 24 && sizeof(rgbascalar_t) == 32,
              "colour value records must have the sizes of their types");

// The longest text a string parameter takes: a preset file writes the value
// on one line as "\t\tvalue       = \"...\"" (18 characters besides the
// text) and the token reader reads lines of at most STRING_MAX - 1 characters.
constexpr int BITMAPFX_TEXT_MAX = STRING_MAX - 1 - 18;

// Nine rows and an end row; installed with dtype_extend before every printing,
// scanning or comparing of parameter values.
extern const dtype_t bitmapfx_extended_types[];
// Installs bitmapfx_extended_types (dtype_extend).
void bitmapfx_install_types();
// 1 when a string value can be written to a preset or filter file and read
// back whole: at most BITMAPFX_TEXT_MAX characters within the first `size`
// bytes, not empty, no double quote or line break, no '#' at its start.
int bitmapfx_text_fits(const char *text, size_t size);

// ---- Records -------------------------------------------------------------------------
// One parameter. `value` points into the effect's static `data` record
// (writable, write_flag 1: values are copied in and out) or is NULL in the
// static record (held pointer, write_flag 0: the pointer itself is stored;
// every DTYPE_BITMAP and DTYPE_CMAP parameter). A table ends with key NULL.
struct bitmapfx_param_t {
    const char *key;     // looked up with xstring_match
    const char *help;    // or NULL ("none")
    const char *access;  // ";"-separated procedure-name patterns, NULL for every procedure
    uint32_t flags;      // BITMAPFX_*
    int type;            // a type id of the type descriptions or DTYPE_* above
    uint32_t size;       // the type's size in bytes
    void *value;         // storage address or held pointer
    uint32_t write_flag; // set by registration
};

// Size of a bitmap parameter's value, as the "bitmap" type declares it.
constexpr uint32_t BITMAPFX_BITMAP_SIZE = 36;

// The bitmap rows every effect's parameter table holds, and its end row.
constexpr bitmapfx_param_t bitmapfx_source_param = {
    "source_bitmap",      nullptr, nullptr, BITMAPFX_REQUIRED | BITMAPFX_SOURCE, DTYPE_BITMAP,
    BITMAPFX_BITMAP_SIZE, nullptr, 0};
constexpr bitmapfx_param_t bitmapfx_target_param = {
    "target_bitmap",      nullptr, nullptr, BITMAPFX_CLEANUP | BITMAPFX_TARGET, DTYPE_BITMAP,
    BITMAPFX_BITMAP_SIZE, nullptr, 0};
constexpr bitmapfx_param_t bitmapfx_param_end = {nullptr, nullptr, nullptr, 0, 0, 0, nullptr, 0};

// One procedure; its result is ignored. A table ends with name NULL.
typedef int (*bitmapfx_func_t)(bitmapfx_driver_t *driver);
struct bitmapfx_proc_t {
    const char *name; // "fx", "rand", "init", "deinit", "load", "save"
    const char *help; // "run the effect", "randomize effect data", ...
    bitmapfx_func_t func;
};

// One effect. Each effect source keeps one static record `driver` and
// publishes it as `bitmapfx_driver_t *bitmapfx_drv_<short name>`.
struct bitmapfx_driver_t {
    bitmapfx_driver_t *next;          // set by registration
    uint32_t hash;                    // hash_string(name); 0 in the static record
    const char *name;                 // "raytrace", "plasma.standard", ...
    const char *file;                 // "./src/gfx/2d/bitmap/effects/..."
    const char *preset;               // "$path.presets$/<name>.preset"
    const char *comments;             // one-line description
    const char *const *supported;     // NULL-ended depth patterns: "in24", "out32", "in*"
    bitmapfx_param_t *param_list;     // ended by a row whose key is NULL
    const bitmapfx_proc_t *proc_list; // ended by a row whose name is NULL
};

// ---- Registry (bitmapfx.cpp) -------------------------------------------------------
void bitmapfx_register_driver(bitmapfx_driver_t *driver);
bitmapfx_driver_t *bitmapfx_find_driver(const char *name); // newest first, or NULL
bitmapfx_driver_t *bitmapfx_get_driver(const char *name);  // fatal when none
void bitmapfx_list_drivers(int long_form);                 // on standard output

// ---- Talking to a driver (bitmapfx.cpp) -------------------------------------------
bitmapfx_param_t *find_parameter(bitmapfx_driver_t *driver, const char *key);
int put_parameter(bitmapfx_driver_t *driver, const char *key, const void *value);
void *get_parameter(bitmapfx_driver_t *driver, const char *key);
// With a value: store it (fatal on failure), return NULL. With NULL: return
// the value (fatal when there is none).
void *bitmapfx_talk(bitmapfx_driver_t *driver, const char *key, const void *value);
// Store when a value is given (failure ignored), then return get_parameter.
void *bitmapfx_talk_raw(bitmapfx_driver_t *driver, const char *key, const void *value);
// NULL key: empty every CLEANUP parameter; else empty every matching key.
void clear_parameters(bitmapfx_driver_t *driver, const char *key);
void bitmapfx_reset(bitmapfx_driver_t *driver);
int count_parameters(const bitmapfx_driver_t *driver);
// Stores every parameter that the type stack names (by key) through
// put_parameter; answers the number stored.
int bitmapfx_stack_push(bitmapfx_driver_t *driver, dtype_stack_t *stack);

// ---- Procedures (bitmapfx.cpp) -------------------------------------------------------
int bitmapfx_is_subproc(const bitmapfx_driver_t *driver, const char *name);
const bitmapfx_proc_t *find_subproc(const bitmapfx_driver_t *driver, const char *name);
void run_procedure(bitmapfx_driver_t *driver, const char *name);
// Runs a procedure (NULL: "fx") after its parameter checks; "fx" brings the
// effect's "init" before and "deinit" after it.
void bitmapfx_call(bitmapfx_driver_t *driver, const char *name);

// ---- Runs with depth negotiation (bitmapfx_run.cpp) ----------------------------------
// A new bitmap, the effect's result, owned by the caller; the given bitmap is
// not changed.
bitmap *bitmapfx_simple(bitmapfx_driver_t *driver, const bitmap *bitmap);
// Consumes *bitmap, puts the result into *bitmap and returns it.
bitmap *bitmapfx_simple2(bitmapfx_driver_t *driver, bitmap **bitmap);

// ---- Presets and meta commands (bitmapfx_preset.cpp) -------------------------------
// NULL on success, else an error text. A NULL driver saves every driver to its
// own preset; a NULL file name means the driver's preset.
const char *bitmapfx_save_preset(bitmapfx_driver_t *driver, const char *filename);
// NULL on success, else an error text. A NULL file name loads every driver's
// own preset.
const char *bitmapfx_load_preset(const char *filename);
// Sets (value text) or reads (NULL) one parameter of a driver named by text.
void *bitmapfx_shout(const char *driver_name, const char *key, const char *value);
// 1 when the text was a "run" or "set" command and was carried out, else 0.
int bitmapfx_meta_command(const char *command);

// ---- The application's effects (bitmapfx_list.cpp) ----------------------------------
// The effects of this build in registration order, ending with NULL.
extern bitmapfx_driver_t *const bitmapfx_application_effects[];
// Registers them in order.
void bitmapfx_register_application_effects();

// ---- The framework's own effect (effects/null.cpp) -----------------------------------
extern bitmapfx_driver_t *bitmapfx_drv_null;
