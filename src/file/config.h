// The configuration store: one text file of sections and keys, read once at
// start-up, consulted by pattern and written back at exit when it changed.
#pragma once

#include "core/wren.h"
#include "core/dtype.h"

int config_load(const char *name);
int config_save(const char *name);
int config_active();
// The file the store was loaded from, as it was found (a name relative to the
// working directory, or absolute); NULL while no configuration is active.
const char *config_filename();
// The names the last config_load tried, in order, quoted and separated by
// commas ("'lumitrek', 'lumitrek.ini', '/lumitrek'").
const char *config_searched();
const char *config_get(const char *header, const char *key, int type, int size, void *out);
// Where the value that config_get (header, key) reads stands, for a message
// that names it: the header's name as written and the file the store was read
// from (both owned by the store). 0 when config_get finds no value.
int config_locate(const char *header, const char *key, const char **header_name, const char **filename);
int config_put(const char *header, const char *key, const char *value);
void config_unload();
char *config_alias(const char *text);
