// The effect registry and the talk with a driver: effects are static records
// entered newest first into one list (checked at registration for duplicate
// names, hash and preset collisions and values that do not survive a trip
// through their text form); parameters are found by key pattern and either
// copied into the effect's own storage or held as pointers; procedures run
// after the checks of the parameters that apply to them.
#include "gfx/2d/bitmap/bitmapfx_internal.h"

#include "core/dtype_stack.h"
#include "core/hash/hash.h"
#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"
#include "gfx/2d/bitmap/bitmap.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

// Keeps effect drivers, static records, in one singly linked list through their next field, newest
// first; registration fills in each record's hash and parameter write flags and runs its checks
// once. Parameters set up with storage at registration become writable: a value given to them is
// copied into that storage. Every other parameter just holds the caller's pointer. bitmapfx_talk
// and its kin store and read those values. bitmapfx_call checks each parameter against the
// procedure's access list, then runs the procedure, wrapped in "init" and "deinit" when it is the
// effect. A driver must be registered before it can be found, talked to or called.
static const char *source_ident = "bitmapfx";

// The procedure bitmapfx_call runs for a null name; only this one is wrapped by the init and
// deinit procedures.
static const char *const effect_funcname = "fx";
static const char *const init_funcname = "init";
static const char *const deinit_funcname = "deinit";

// Only bitmapfx_register_driver changes the head, so the list runs from the newest registration
// back to the oldest.
static bitmapfx_driver_t *first_driver = nullptr;

bitmapfx_driver_t *bitmapfx_first_driver() {
    return first_driver;
}

// ---------------------------------------------------------------------------
// Registration

static void check_collision(const bitmapfx_driver_t *driver) {
    // The driver is already in the list when this runs, so entries with its own name (itself) are
    // skipped. Any other entry with an equal hash or an equal preset is fatal.
    DEBFUNC_ENTER();
    for (const bitmapfx_driver_t *other = first_driver; other; other = other->next) {
        if (other == driver || xstring_compare(other->name, driver->name)) continue;
        if (other->hash == driver->hash)
            XERROR("driver hash collision between '%s' and '%s'", driver->name, other->name);
        if (xstring_compare(other->preset, driver->preset))
            XERROR("driver preset collision between '%s' and '%s'", driver->name, other->name);
    }
}

// A parameter whose value points at storage in the record becomes writable and is copied into from
// then on. One with a null value holds pointers instead. A record must arrive with every
// write_flag false.
static void driver_build(bitmapfx_driver_t *driver) {
    DEBFUNC_ENTER();
    for (bitmapfx_param_t *parameter = driver->param_list; parameter && parameter->key; parameter++) {
        FX_VERIFY(parameter->write_flag == false, "parameter -> write_flag == false");
        parameter->write_flag = parameter->value ? 1 : 0;
    }
}

// Every writable value must come back unchanged from its text form, and no
// two writable parameters may share storage.
static void driver_check(const bitmapfx_driver_t *driver) {
    DEBFUNC_ENTER();
    // Called ahead of the dtype calls below, as in the other routines here that use them.
    bitmapfx_install_types();
    for (const bitmapfx_param_t *parameter = driver->param_list; parameter && parameter->key; parameter++) {
        if ((parameter->flags & BITMAPFX_INTERNAL) || !parameter->write_flag) continue;
        // Pointers have no text form; storage of such a type is refused by
        // the development checks, and release builds skip it here.
        if (parameter->type == DTYPE_BITMAP || parameter->type == DTYPE_CMAP) continue;
        // Round trip: print the stored value, scan that text back and compare. For example, a
        // value that prints rounded would not compare equal and is fatal.
        char *stored_text = dtype_print(parameter->type, parameter->value);
        void *scanned = dtype_scan(parameter->type, stored_text);
        if (!dtype_compare(parameter->type, scanned, parameter->value)) {
            char *scanned_text = dtype_print(parameter->type, scanned);
            XERROR("read/write mismatch for parameter '%s' ('%s' != '%s') in driver '%s'", parameter->key,
                   scanned_text, stored_text, driver->name);
        }
        xfree(scanned);
        xfree(stored_text);
        // Every other writable parameter is checked against this one for the same storage address,
        // so stores into one never silently change another.
        for (const bitmapfx_param_t *other = driver->param_list; other->key; other++)
            if (other != parameter && other->write_flag && other->value == parameter->value)
                XERROR("linked pointers in parameter '%s' and parameter '%s' in driver '%s'", parameter->key,
                       other->key, driver->name);
    }
}

static void driver_verify(const bitmapfx_driver_t *driver) {
    // Development only: each parameter's declared size must match its type's size. A writable
    // parameter may not be a bitmap or colour map, since those can only be held as pointers. Every
    // listed procedure must have a function.
    DEBFUNC_ENTER();
#if WREN_DEVELOPMENT
    bitmapfx_install_types();
    for (const bitmapfx_param_t *parameter1 = driver->param_list; parameter1->key; parameter1++) {
        FX_VERIFY(dtype_size(parameter1->type) == static_cast<int>(parameter1->size),
                  "dtype_size(parameter1 -> type) == parameter1 -> size");
        if (parameter1->write_flag) {
            const int type = parameter1->type;
            FX_VERIFY(type != DTYPE_CMAP, "type != DTYPE_CMAP");
            FX_VERIFY(type != DTYPE_BITMAP, "type != DTYPE_BITMAP");
        }
    }
    for (const bitmapfx_proc_t *proc = driver->proc_list; proc->name; proc++)
        FX_VERIFY(proc->func, "proc -> func");
#else
    (void)driver;
#endif
}

void bitmapfx_register_driver(bitmapfx_driver_t *driver) {
    // A second record with an already registered name only draws a warning; it is neither linked
    // nor given a hash.
    DEBFUNC_ENTER();
    xassert(driver);
    FX_VERIFY(driver->name, "driver -> name");
    FX_VERIFY(driver->file, "driver -> file");
    FX_VERIFY(driver->preset, "driver -> preset");
    FX_VERIFY(driver->param_list, "driver -> param_list");
    FX_VERIFY(driver->proc_list, "driver -> proc_list");
    for (const bitmapfx_driver_t *other = first_driver; other; other = other->next)
        if (xstring_compare(other->name, driver->name)) {
            XWARNING("trying to register duplicate driver '%s'", driver->name);
            return;
        }
    driver->next = first_driver;
    first_driver = driver;
    // A zero hash marks a record not yet registered, and a hash that comes out zero is refused, so
    // zero never stands for a registered record.
    FX_VERIFY(driver->hash == 0x0, "driver -> hash == 0x0");
    driver->hash = hash_string(driver->name);
    FX_VERIFY(driver->hash != 0x0, "driver -> hash != 0x0");
    check_collision(driver);
    driver_build(driver);
    // The record's own checks come before the round trip, which could not
    // print a value of a type without a text form.
    driver_verify(driver);
    driver_check(driver);
}

bitmapfx_driver_t *bitmapfx_find_driver(const char *name) {
    // Returns the first driver in list order whose name matches, so the newest registration wins.
    // A null name that xverify lets through gives nullptr.
    DEBFUNC_ENTER();
    xverify(name);
    if (!name) return nullptr;
    for (bitmapfx_driver_t *driver = first_driver; driver; driver = driver->next)
        if (xstring_match(driver->name, name)) return driver;
    return nullptr;
}

bitmapfx_driver_t *bitmapfx_get_driver(const char *name) {
    // Like bitmapfx_find_driver, but a driver that cannot be found is fatal rather than nullptr.
    DEBFUNC_ENTER();
    bitmapfx_driver_t *driver = bitmapfx_find_driver(name);
    if (!driver) XERROR("failed to find fx driver '%s'", name ? name : "(null)");
    return driver;
}

// ---------------------------------------------------------------------------
// Listing

static void show_params(const bitmapfx_driver_t *driver) {
    DEBFUNC_ENTER();
    bitmapfx_install_types();
    // Counts every parameter, internal ones too, so the printed numbers skip those left out.
    int number = 0;
    for (const bitmapfx_param_t *parameter = driver->param_list; parameter && parameter->key;
         parameter++, number++) {
        if (parameter->flags & BITMAPFX_INTERNAL) continue;
        printf("\n\t\tparameter %d\n", number);
        printf("\t\t\tkey        = %s", parameter->key);
        if (parameter->flags & BITMAPFX_REQUIRED) printf(" (required)");
        if (parameter->flags & BITMAPFX_CLEANUP) printf(" (cleaned up)");
        if (parameter->flags & BITMAPFX_SOURCE) printf(" (source)");
        if (parameter->flags & BITMAPFX_TARGET) printf(" (target)");
        printf("\n");
        printf("\t\t\thelp       = %s\n", parameter->help ? parameter->help : "none");
        printf("\t\t\ttype       = %s\n", dtype_name(parameter->type));
        printf("\t\t\tsize       = %lu\n", static_cast<unsigned long>(parameter->size));
        printf("\t\t\twrite_flag = %s\n", xstring_putbool(parameter->write_flag ? 1 : 0));
        char *text = bitmapfx_value_text(parameter);
        printf("\t\t\tvalue      = %s\n", text);
        xfree(text);
    }
}

void bitmapfx_list_drivers(int long_form) {
    // Drivers are numbered from 1 in list order. The long form adds each driver's procedures and
    // parameters.
    DEBFUNC_ENTER();
    if (!first_driver) {
        printf("\nno 2d bitmapfx drivers available\n");
        fflush(stdout);
        return;
    }
    int number = 1;
    for (const bitmapfx_driver_t *driver = first_driver; driver; driver = driver->next, number++) {
        printf("\nbitmap fx driver(%d)\n", number);
        printf("\tname        = %s\n", driver->name);
        printf("\tfile        = %s\n", driver->file);
        printf("\tpreset      = %s\n", driver->preset);
        printf("\tcomments    = %s\n", driver->comments);
        printf("\tdriver hash = 0x%08" PRIx32 "\n", driver->hash);
        if (!long_form) continue;
        int proc_number = 0;
        for (const bitmapfx_proc_t *proc = driver->proc_list; proc && proc->name; proc++, proc_number++) {
            printf("\n\t\tprocedure %d\n", proc_number);
            printf("\t\tname = %s\n", proc->name);
            printf("\t\thelp = %s\n", proc->help ? proc->help : "none");
        }
        show_params(driver);
    }
    fflush(stdout);
}

// ---------------------------------------------------------------------------
// Parameters

bitmapfx_param_t *find_parameter(bitmapfx_driver_t *driver, const char *key) {
    // First parameter in list order whose key matches; nullptr for a null driver or key where
    // xverify lets them through, or when none matches.
    DEBFUNC_ENTER();
    xverify(driver);
    xverify(key);
    if (!driver || !key) return nullptr;
    for (bitmapfx_param_t *parameter = driver->param_list; parameter && parameter->key; parameter++)
        if (xstring_match(parameter->key, key)) return parameter;
    return nullptr;
}

int count_parameters(const bitmapfx_driver_t *driver) {
    // Internal parameters are counted too.
    DEBFUNC_ENTER();
    xverify(driver);
    int count = 0;
    for (const bitmapfx_param_t *parameter = driver->param_list; parameter && parameter->key; parameter++)
        count++;
    return count;
}

// A bitmap stored into or read from a SOURCE or TARGET parameter must have a
// depth that one of the driver's "in" or "out" patterns names.
static void check_depth(const bitmapfx_driver_t *driver, const bitmapfx_param_t *parameter,
                        const bitmap *bitmap) {
    DEBFUNC_ENTER();
    // Checked in both configurations, even for parameters that are neither source nor target.
    FX_CHECK(driver->supported, "driver -> supported");
    if (!(parameter->flags & (BITMAPFX_SOURCE | BITMAPFX_TARGET))) return;
    bitmap_verify(bitmap);
    const int bpp = bitmap_bpp(bitmap);
    char mode[32];
    // For example, a 24-bpp bitmap on a SOURCE parameter builds "in24" and an 8-bpp one on a
    // TARGET builds "out8". The first matching pattern accepts it; none is fatal. A parameter with
    // both flags is taken as a source.
    snprintf(mode, sizeof mode, "%s%lu", (parameter->flags & BITMAPFX_SOURCE) ? "in" : "out",
             static_cast<unsigned long>(bpp));
    for (const char *const *pattern = driver->supported; *pattern; pattern++)
        if (xstring_match(mode, *pattern)) return;
    XERROR("fxdriver '%s' does not support %d bpp bitmaps for %s", driver->name, bpp, parameter->key);
}

int put_parameter(bitmapfx_driver_t *driver, const char *key, const void *value) {
    // Returns 0, storing nothing, for an unknown or internal key or a text too long for its
    // parameter; otherwise 1.
    DEBFUNC_ENTER();
    bitmapfx_param_t *parameter = find_parameter(driver, key);
    if (!parameter || (parameter->flags & BITMAPFX_INTERNAL)) return 0;
    if (value && parameter->type == DTYPE_BITMAP)
        check_depth(driver, parameter, static_cast<const bitmap *>(value));
    // A text that a preset or filter file could not hold whole is never stored.
    if (value && parameter->write_flag && parameter->type == DTYPE_STRING &&
        !bitmapfx_text_fits(static_cast<const char *>(value), parameter->size))
        return 0;
    // A held pointer is just replaced, and null clears it. A writable parameter is zeroed for
    // null, or gets size bytes copied from the value.
    if (!parameter->write_flag) {
        parameter->value = const_cast<void *>(value);
    } else if (!value) {
        memset(parameter->value, 0, parameter->size);
    } else {
        // A value pointing at the parameter's own storage is refused, as memcpy onto itself is
        // undefined.
        FX_CHECK(parameter->value != value, "parameter -> value != value");
        memcpy(parameter->value, value, parameter->size);
    }
    return 1;
}

void *get_parameter(bitmapfx_driver_t *driver, const char *key) {
    // Gives the storage of a writable parameter, or the held pointer, possibly null. Only required
    // bitmaps that are a source or target are depth-checked here.
    DEBFUNC_ENTER();
    bitmapfx_param_t *parameter = find_parameter(driver, key);
    if (!parameter || (parameter->flags & BITMAPFX_INTERNAL)) return nullptr;
    if ((parameter->flags & BITMAPFX_REQUIRED) && parameter->type == DTYPE_BITMAP &&
        (parameter->flags & (BITMAPFX_SOURCE | BITMAPFX_TARGET)) && parameter->value)
        check_depth(driver, parameter, static_cast<const bitmap *>(parameter->value));
    return parameter->value;
}

void *bitmapfx_talk(bitmapfx_driver_t *driver, const char *key, const void *value) {
    // A non-null value is stored and nullptr returned. A null value reads instead, so talk cannot
    // store null (clear_parameters does). A failed store, or a read that yields null, is fatal.
    DEBFUNC_ENTER();
    xassert(driver);
    if (value) {
        if (!put_parameter(driver, key, value))
            XERROR("failed to store parameter '%s' in driver '%s'", key, driver->name);
        return nullptr;
    }
    void *result = get_parameter(driver, key);
    if (!result) XERROR("failed to retrieve parameter '%s' in driver '%s'", key, driver->name);
    return result;
}

void *bitmapfx_talk_raw(bitmapfx_driver_t *driver, const char *key, const void *value) {
    // Store failures are ignored, and the current value is always returned, nullptr included, with
    // no fatal error for a missing key.
    DEBFUNC_ENTER();
    if (value) put_parameter(driver, key, value);
    return get_parameter(driver, key);
}

void clear_parameters(bitmapfx_driver_t *driver, const char *key) {
    // A key clears every parameter it matches; a null key clears those flagged CLEANUP. Writable
    // ones are zeroed and held ones set to null. An internal parameter among them makes
    // put_parameter return 0, which FX_CHECK turns into a fatal error.
    DEBFUNC_ENTER();
    xassert(driver);
    bitmapfx_driver_t *self = driver;
    for (bitmapfx_param_t *parameter = driver->param_list; parameter && parameter->key; parameter++) {
        const bool clear =
            key ? xstring_match(parameter->key, key) : (parameter->flags & BITMAPFX_CLEANUP) != 0;
        if (clear)
            FX_CHECK(put_parameter(self, parameter->key, nullptr),
                     "put_parameter(self, parameter -> key, NULL)");
    }
}

void bitmapfx_reset(bitmapfx_driver_t *driver) {
    // Leaves the CLEANUP parameters empty, as check_parameter demands of them before each call.
    DEBFUNC_ENTER();
    clear_parameters(driver, nullptr);
}

int bitmapfx_stack_push(bitmapfx_driver_t *driver, dtype_stack_t *stack) {
    // Every non-internal parameter whose key the stack holds is loaded. A held-pointer parameter
    // among them is fatal. The count excludes values put_parameter refused, such as a text too
    // long.
    DEBFUNC_ENTER();
    xassert(driver);
    xassert(stack);
    int stored = 0;
    for (bitmapfx_param_t *parameter = driver->param_list; parameter && parameter->key; parameter++) {
        if ((parameter->flags & BITMAPFX_INTERNAL) || !dtype_stack_find(stack, parameter->key)) continue;
        if (!parameter->write_flag)
            XERROR("trying to write to unwritable parameter '%s' in driver '%s'", parameter->key, driver->name);
        // The item may be shorter than the parameter (a string): it lands in a
        // cleared block of the parameter's full size, which put_parameter copies.
        void *value = xcalloc(1, parameter->size);
        dtype_stack_get(stack, parameter->key, static_cast<int>(parameter->size), parameter->type, value);
        stored += put_parameter(driver, parameter->key, value);
        xfree(value);
    }
    return stored;
}

// ---------------------------------------------------------------------------
// Procedures

const bitmapfx_proc_t *find_subproc(const bitmapfx_driver_t *driver, const char *name) {
    // nullptr for a null name or one no procedure matches; the first match in list order wins.
    DEBFUNC_ENTER();
    xverify(driver);
    if (!driver || !name) return nullptr;
    for (const bitmapfx_proc_t *proc = driver->proc_list; proc && proc->name; proc++)
        if (xstring_match(proc->name, name)) return proc;
    return nullptr;
}

int bitmapfx_is_subproc(const bitmapfx_driver_t *driver, const char *name) {
    DEBFUNC_ENTER();
    return find_subproc(driver, name) ? 1 : 0;
}

void run_procedure(bitmapfx_driver_t *driver, const char *name) {
    // An unknown name, or a procedure without a function, silently does nothing.
    DEBFUNC_ENTER();
    const bitmapfx_proc_t *proc = find_subproc(driver, name);
    if (proc && proc->func) proc->func(driver);
}

static void check_parameter(const bitmapfx_driver_t *driver, const bitmapfx_param_t *parameter) {
    // Writable parameters always point at their storage, so only held pointers can be empty here.
    // Required ones must be set and CLEANUP ones cleared, or it is fatal; sources that are missing
    // and targets already present only warn.
    DEBFUNC_ENTER();
    const bool empty = parameter->value == nullptr;
    if ((parameter->flags & BITMAPFX_REQUIRED) && empty)
        XERROR("required parameter '%s' is missing from driver '%s'", parameter->key, driver->name);
    if ((parameter->flags & BITMAPFX_CLEANUP) && !empty)
        XERROR("cleaning parameter '%s' is already present in driver '%s'", parameter->key, driver->name);
    if ((parameter->flags & BITMAPFX_SOURCE) && empty)
        XWARNING("source parameter '%s' is missing from driver '%s'", parameter->key, driver->name);
    if ((parameter->flags & BITMAPFX_TARGET) && !empty)
        XWARNING("target parameter '%s' is already present in driver '%s'", parameter->key, driver->name);
}

// Checks a parameter once for every token of its access list that matches
// the procedure; the list is split on a bounded working copy.
static void check_access(const bitmapfx_driver_t *driver, const bitmapfx_param_t *parameter,
                         const char *name) {
    DEBFUNC_ENTER();
    // A parameter without an access list is checked for every procedure. For example, access
    // "fx;init" checks it once when "fx" is called.
    if (!parameter->access) {
        check_parameter(driver, parameter);
        return;
    }
    char access[STRING_MAX];
    // Only development builds refuse a list too long for the copy; otherwise snprintf cuts it to
    // the buffer.
    FX_VERIFY(xstrlen(parameter->access) < sizeof access - 1,
              "xstrlen(parameter -> access) < sizeof access - 1");
    snprintf(access, sizeof access, "%s", parameter->access);
    char *save = nullptr;
    for (char *token = strtok_r(access, ";", &save); token; token = strtok_r(nullptr, ";", &save))
        if (xstring_match(token, name)) check_parameter(driver, parameter);
}

void bitmapfx_call(bitmapfx_driver_t *driver, const char *name) {
    // An unknown procedure is fatal. All parameters are checked before anything runs, so init sees
    // them as they were passed. Init and deinit run only around the effect, and only if the driver
    // has them; calling "init" by name runs it bare.
    DEBFUNC_ENTER();
    xassert(driver);
    if (!name) name = effect_funcname;
    const bitmapfx_proc_t *proc = find_subproc(driver, name);
    if (!proc) XERROR("unknown procedure '%s' for driver '%s'", name, driver->name);
    for (const bitmapfx_param_t *parameter = driver->param_list; parameter && parameter->key; parameter++)
        check_access(driver, parameter, name);
    const bool is_effect = xstring_compare(name, effect_funcname);
    if (is_effect && bitmapfx_is_subproc(driver, init_funcname)) run_procedure(driver, init_funcname);
    FX_CHECK(proc->func, "proc -> func");
    proc->func(driver);
    if (is_effect && bitmapfx_is_subproc(driver, deinit_funcname)) run_procedure(driver, deinit_funcname);
}
