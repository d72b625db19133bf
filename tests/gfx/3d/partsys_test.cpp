// The particle-system driver registry: the empty listing, registration
// order and the listing of two drivers, the duplicate warning, and lookups
// by pattern.
#include "gfx/3d/particle/partsys.h"

#include "core/message.h"

#include <gtest/gtest.h>

#include <string>

#include "files.h"
#include "run.h"

namespace {

// Runs partsys_list_drivers with standard output captured and returns the captured text, so a
// whole listing can be compared as one string.
std::string listing() {
    testing::internal::CaptureStdout();
    partsys_list_drivers();
    return testing::internal::GetCapturedStdout();
}

TEST(ParticleSystems, RegistryListsFindsAndRefusesDuplicates) {
    use_fresh_logs();
    EXPECT_EQ(listing(), "\nno particle system drivers available\n");
    // Nothing is registered yet, so a pattern lookup returns null instead of failing.
    EXPECT_EQ(partsys_find_driver("*driver"), nullptr);
    partsys_register_driver(particle_drv_explode);
    partsys_register_driver(particle_drv_null);
    // Registering the same driver a second time is refused with a warning written to
    // warning.logfile, which the next line reads.
    partsys_register_driver(particle_drv_null);
    EXPECT_TRUE(contains(read_file("warning.logfile"), "trying to register duplicate driver 'null driver'"));
    // "*driver" matches the name "null driver" but not "explode", so the pattern picks the null
    // driver alone.
    EXPECT_EQ(partsys_find_driver("*driver"), particle_drv_null);
    EXPECT_EQ(partsys_find_driver("expl*"), particle_drv_explode);
    // Each hash is formatted the way the listing prints it, as 0x and eight hex digits, so the
    // expected text can be built without knowing the values.
    char hashes[2][32];
    snprintf(hashes[0], sizeof hashes[0], "0x%08lx", static_cast<unsigned long>(particle_drv_null->hash));
    snprintf(hashes[1], sizeof hashes[1], "0x%08lx", static_cast<unsigned long>(particle_drv_explode->hash));
    // The null driver is listed as number 1 and explode as number 2, the reverse of the order they
    // were registered in, and the refused duplicate adds no third entry.
    EXPECT_EQ(listing(), std::string("\nparticle system driver(1)\n\tname        = null driver\n"
                                     "\tfamily      = none\n\tcomments    = test driver\n\tdriver hash = ") +
                             hashes[0] +
                             "\n\nparticle system driver(2)\n\tname        = explode\n"
                             "\tfamily      = explosion\n\tcomments    = create particle explosion\n"
                             "\tdriver hash = " +
                             hashes[1] + "\n");
}

} // namespace
