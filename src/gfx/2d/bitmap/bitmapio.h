// The registry of image file drivers, file-type recognition by magic bytes
// and extension, and the bitmap operations that load, save and dump image
// files through the registered drivers. The driver record itself,
// bitmapio_driver_t, is declared with the bitmap record in bitmap.h.
#pragma once

#include "gfx/2d/bitmap/bitmap.h"

// ---- Registry (bitmapio.cpp) ---------------------------------------------------
// Puts a driver at the front of the list and sets its hash; a second driver of
// the same name only warns, a hash shared with another name is fatal.
void bitmapio_register_driver(bitmapio_driver_t *driver);
// Writes every registered driver with its supported modes to standard output.
void bitmapio_list_drivers();
// The newest driver whose name matches the pattern, or, for a file name, whose
// extension matches; a recognised file type takes the place of both. NULL when
// none.
bitmapio_driver_t *bitmapio_find_driver(const char *name, const char *filename);
// The newest driver one of whose supported patterns matches the mode ("w24").
bitmapio_driver_t *bitmapio_find_mode(const char *rwmode);

// ---- File-type recognition (bitfile.cpp) ---------------------------------------
// The type name of a file by its magic bytes, else by its lower-cased
// extension; NULL when neither is known.
const char *bitmap_filetype(const char *filename);
// The extension of the type whose magic bytes `head` (a file's first
// `size` bytes) holds, such as ".bmp"; NULL when it holds no mark. For a
// file read through a descriptor alone, named for its drivers by it.
const char *bitmap_filetype_extension(const unsigned char *head, size_t size);

// ---- Files through the drivers (bitmap.cpp) ------------------------------------
// A new bitmap named after the file with its loader set, or NULL.
bitmap *bitmap_fileload(const char *filename);
// Why the last bitmap_fileload that returned NULL failed: the checked walk's
// refusal ("a link of another user (bob) in a shared directory"), another
// process's lock ("locked by another process"), a file in a format that no
// driver reads ("no file driver reads png files"), or a name that is not
// read at all: no file there ("No such file or directory"), one the system
// does not let the run read ("Permission denied"), "is a folder" or
// "empty"; NULL for a file its driver did not take.
const char *bitmap_fileload_refusal();
// Whether that load found no file under its name.
bool bitmap_fileload_missing();
// The driver's save result, or 0 when no driver is found. A file name without
// a suffix gets the driver's extension, unless it names an existing FIFO or
// device, which is written as named.
int bitmap_filesave(bitmap *bitmap, const char *filename, const char *driver_name);
// Why the last bitmap_filesave returned 0 ("the pcx format holds 8 or 24 bits
// per pixel, not 32"); NULL after a save that succeeded.
const char *bitmap_filesave_failure();
// The file the last bitmap_filesave wrote, under the name the stream switch
// opened (placeholders expanded, the driver's extension added where it was);
// NULL after a save that failed. The text lasts until the next save.
const char *bitmap_filesave_written();
// Why a bitmap of depth `bpp` saved under the file name (with no driver name)
// would be refused before any file is opened, or NULL when its driver takes it.
const char *bitmap_filesave_refusal(const char *filename, int bpp);
// The driver's dump result; fatal when no driver dumps the file.
int bitmap_filedump(const char *filename);

// ---- The drivers (loaders/*.cpp) -----------------------------------------------
extern bitmapio_driver_t *bitmapio_drv_array;
extern bitmapio_driver_t *bitmapio_drv_sbm3;
extern bitmapio_driver_t *bitmapio_drv_sbm2;
extern bitmapio_driver_t *bitmapio_drv_psa;
extern bitmapio_driver_t *bitmapio_drv_psb;
extern bitmapio_driver_t *bitmapio_drv_psc;
extern bitmapio_driver_t *bitmapio_drv_pcx;
extern bitmapio_driver_t *bitmapio_drv_bmp;
extern bitmapio_driver_t *bitmapio_drv_iff;
extern bitmapio_driver_t *bitmapio_drv_alchemy;
extern bitmapio_driver_t *bitmapio_drv_ppm;
extern bitmapio_driver_t *bitmapio_drv_targa;

// The application's drivers in registration order, ending with NULL.
extern bitmapio_driver_t *const bitmapio_application_drivers[];
// Registers them in order (the last registered is found first).
void bitmapio_register_application_drivers();
// Why the driver refuses to write a bitmap of depth `bpp` (it has no saver, or
// its files cannot hold the depth), or NULL when it writes it. The text lasts
// until the next call.
const char *bitmapio_save_refusal(const bitmapio_driver_t *driver, int bpp);
