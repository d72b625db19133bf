// Particle-system drivers: static records registered into a list (newest
// first), found by name pattern and listed on standard output. The program
// registers none, so its listing is the empty one.
#pragma once

#include <cstdint>

struct partsys_driver_t {
    partsys_driver_t *next;
    uint32_t hash; // hash_string of the name; 0 until registered
    const char *name;
    const char *family;   // may be NULL
    const char *comments; // may be NULL
    int (*init)();
    void (*deinit)();
    int (*reset)();
    void (*exec)();
};

void partsys_register_driver(partsys_driver_t *driver);
partsys_driver_t *partsys_find_driver(const char *name);
void partsys_list_drivers();

extern partsys_driver_t *particle_drv_explode;
extern partsys_driver_t *particle_drv_null;
