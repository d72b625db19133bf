// The particle-system driver registry: a singly linked list, newest first,
// keyed by the CRC-32 of each name; a duplicate name is refused with a
// warning and two names with one hash end the run.
#include "gfx/3d/particle/partsys.h"

#include "core/hash/hash.h"
#include "core/message.h"
#include "core/xstring.h"

#include <cstdio>

// Names this source in the run's messages.
static const char *source_ident = "particle-system";

// Head of the registry. Each new driver is linked in front, so lookups and listings visit the most
// recently registered driver first.
static partsys_driver_t *first_driver = nullptr;

void partsys_register_driver(partsys_driver_t *driver) {
    DEBFUNC_ENTER();
    xverify(driver);
    xverify(driver->name);
    // The duplicate scan runs before the record is touched, so a refused driver keeps its next and
    // hash fields as they were.
    for (partsys_driver_t *test = first_driver; test; test = test->next) {
        xverify(test->name);
        if (xstring_compare(test->name, driver->name)) {
            XWARNING("trying to register duplicate driver '%s'", driver->name);
            return;
        }
    }
    // A nonzero hash means the record was already registered or came with the field set.
    // Registration needs it still zero.
    xverify(driver->hash == 0x0);
    driver->next = first_driver;
    first_driver = driver;
    // The hash is set only after linking. The collision loop then starts at driver->next, so the
    // new record is never compared with itself.
    driver->hash = hash_string(driver->name);
    xverify(driver->hash != 0x0);
    for (partsys_driver_t *check = driver->next; check; check = check->next)
        if (check->hash == driver->hash)
            XERROR("driver hash collision between '%s' and '%s'", check->name, driver->name);
}

// The name argument is the pattern. The first driver that matches it, which is the newest, is
// returned. An empty list or no match gives nullptr.
partsys_driver_t *partsys_find_driver(const char *name) {
    DEBFUNC_ENTER();
    for (partsys_driver_t *driver = first_driver; driver; driver = driver->next)
        if (xstring_match(driver->name, name)) return driver;
    return nullptr;
}

void partsys_list_drivers() {
    DEBFUNC_ENTER();
    if (!first_driver) {
        printf("\nno particle system drivers available\n");
        fflush(stdout);
        return;
    }
    int number = 1;
    // number counts from 1 in list order, so driver(1) is the most recently registered one.
    for (const partsys_driver_t *driver = first_driver; driver; driver = driver->next, number++) {
        printf("\nparticle system driver(%d)\n", number);
        printf("\tname        = %s\n", driver->name ? driver->name : "none");
        printf("\tfamily      = %s\n", driver->family ? driver->family : "none");
        printf("\tcomments    = %s\n", driver->comments ? driver->comments : "none");
        printf("\tdriver hash = 0x%08lx\n", static_cast<unsigned long>(driver->hash));
    }
    fflush(stdout);
}
