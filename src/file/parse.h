// The token reader and writer behind every text file: a reader states what it
// expects as a format ("[%s] (%d %s)"); literal tokens must match, conversion
// tokens convert, and any mismatch ends the run naming the file and line.
#pragma once

#include "core/wren.h"

struct xfile_t;

void parse_init(xfile_t *stream);
void parse_deinit(xfile_t *stream);
void parse_read(const char *format, ...);
int parse_write(int n, const char *format, ...) WREN_PRINTF(2, 3);
const char *parse_comment_start();
const char *parse_comment_end();
