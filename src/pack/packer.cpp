// The packer registry: a singly linked list of static driver records, newest
// first, filled by packer_register and searched by name pattern.
#include "pack/packer.h"

#include "core/hash/hash.h"
#include "core/message.h"
#include "core/xstring.h"

#include <cstdio>

static const char *source_ident = "packer";

// Head of the registry. packer_register links each new record in front, so lookups and the listing
// see the newest first.
static packer_t *first_driver = nullptr;

void packer_register(packer_t *driver) {
    DEBFUNC_ENTER();
    xverify(driver);
    xverify(driver->name);
    xverify(driver->comments);
    xverify(driver->hash == 0x0);
    xassert(driver && driver->name && driver->comments);
    // A duplicate name is only warned about: the record stays unlinked, its init does not run and
    // its hash stays zero.
    for (const packer_t *packer = first_driver; packer; packer = packer->next) {
        xverify(packer);
        if (xstring_compare(packer->name, driver->name)) {
            XWARNING("trying to register duplicate driver '%s'", driver->name);
            return;
        }
    }
    driver->next = first_driver;
    first_driver = driver;
    if (driver->init) driver->init();
    // The hash is set last, after init has run, as the sum of the name and comments hashes.
    driver->hash = hash_string(driver->name) + hash_string(driver->comments);
}

packer_t *packer_find(const char *name) {
    DEBFUNC_ENTER();
    xverify(name);
    if (!name) return nullptr;
    // name is the pattern handed to xstring_match, so the first matching record in list order
    // wins.
    for (packer_t *packer = first_driver; packer; packer = packer->next)
        if (xstring_match(name, packer->name)) return packer;
    return nullptr;
}

void packer_list() {
    DEBFUNC_ENTER();
    if (!first_driver) {
        printf("\nno packer drivers available\n");
        return;
    }
    int number = 1;
    for (const packer_t *driver = first_driver; driver; driver = driver->next, number++) {
        xverify(driver->name);
        xverify(driver->comments);
        fprintf(stderr, "\n\rcompression driver(%d) %s (%s)", number, driver->name, driver->comments);
    }
}
