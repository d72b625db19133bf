// A file's access ACL as the kernel keeps it, without a library: the raw
// value of the extended attribute "system.posix_acl_access", a version word
// (2) and then one record of eight bytes per entry (tag, permission bits,
// id; little-endian), sorted by tag and then id. The reader takes any value
// of that form; the writer makes only what the kernel accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The tags, in the order the entries are kept, and the permission bits.
constexpr uint16_t acl_user_obj = 0x01, acl_user = 0x02, acl_group_obj = 0x04, acl_group = 0x08,
                   acl_mask = 0x10, acl_other = 0x20;
constexpr uint16_t acl_read = 0x04, acl_write = 0x02, acl_execute = 0x01;

inline constexpr const char *acl_access_attribute = "system.posix_acl_access";

struct acl_entry_t {
    uint16_t tag;
    uint16_t perm;
    uint32_t id; // a user or group number for acl_user and acl_group
};

// The entries of a raw value; false when it is not of the kernel's form
// (too short, a partial record, another version).
bool acl_parse(const unsigned char *data, size_t length, std::vector<acl_entry_t> *entries);

// The raw value of `entries`, sorted by tag and then id; false (errno
// EINVAL) unless the ACL is one the kernel takes: exactly one user::,
// group:: and other:: entry, at most one mask and one whenever a named
// entry exists, each named user or group once, no other tag and no
// permission bit beyond read, write and execute.
bool acl_encode(std::vector<acl_entry_t> entries, std::string *raw);

// Reads the access ACL of the open file `fd`: 1 with its entries, 0 when it
// has none (or its file system keeps none), -1 with errno when it cannot be
// read, or EINVAL when its value is not of the kernel's form.
int acl_get(int fd, std::vector<acl_entry_t> *entries);

// Gives the open file `fd` the access ACL `entries` (which also sets the
// permission bits of its mode): 0, or -1 with errno (EINVAL for an ACL the
// kernel would not take, ENOTSUP where the file system keeps none).
int acl_set(int fd, const std::vector<acl_entry_t> &entries);
