// Resource archives: one file holding many files, each entry found by the
// CRC-32 of its lower-cased name. The archive is a 32-byte header (magic,
// version 200, entry count), a table of 1036-byte entries (name, hash,
// absolute offset, size) and the entries' bytes in table order. One opened
// archive is the active one, from which the "resio" stream driver serves.
#pragma once

#include "core/wren.h"

#include <cstdint>

struct xfile_t;
struct streamio_driver_t;

constexpr int RESOURCE_MAX_FILENAME = 1024;
constexpr int resource_version = 200;
extern const char resource_magic[24]; // "<resource manager file>" and a NUL

struct resource_t {
    char *filename; // owned copy of the name it was opened under
    xfile_t *stream;
    int total;
    int *hash_table; // total entries each, in table order
    int *offs_table;
    int *size_table; // -1: the file could not be opened when the archive was built
};

int resource_init();
void resource_deinit();
void resource_set_active(resource_t *resource);
resource_t *resource_get_active();
int resource_string_hash(const char *string);
resource_t *resource_open(const char *filename, int search);
void resource_close(resource_t *resource);
int resource_faccess(resource_t *resource, int key);
void *resource_loadfile(resource_t *resource, int key);
int resource_setpos(resource_t *resource, int key);
int resource_getpos(resource_t *resource, int key);
int resource_getsize(resource_t *resource, int key);
int resource_extractfile(resource_t *resource, const char *filename);
void resource_list(resource_t *resource);
void resource_extract(resource_t *resource, const char *wildcard);
int resource_build(const char *filename, char **list, int count);

// The stream drivers of archives: "resio" (entries of the active archive as
// read-only streams) and "reslogio" (the safe driver that logs the name of
// every file it opens for reading to "res_idx" at exit).
extern streamio_driver_t *streamio_drv_res;
extern streamio_driver_t *streamio_drv_reslog;
