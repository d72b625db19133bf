// File-name operations on the caller's buffers (both separators understood)
// and a search for a byte pattern inside an open stream.
#pragma once

#include "core/wren.h"

struct xfile_t;

char *path_fix(char *path);
char *path_unix(char *path);
char *path_dos(char *path);
char *path_get_basename(char *path);
const char *path_get_basename(const char *path);
char *path_last_suffix(char *path);
int path_del_suffix(char *path, const char *suffix);
void path_set_suffix(char *path, const char *suffix);
char *path_new_filename(const char *path);
void path_stripdir(char *dir, const char *path);
char *path_del_end(char *path);
void path_del_begin(char *path);
void path_split(const char *path, char *drive, char *dir, char *name, char *suffix);
char *path_merge(char *out, const char *drive, const char *dir, const char *name, const char *suffix);
char *path_join(char *out, const char *first, const char *second);
int path_find(const char *list, const char *name, char *out, int max);
char **path_read_filelist(const char *file, int *count);
long file_search(xfile_t *stream, const void *pattern, int size, int n);
