// A save over a teammate's file in a team folder, with the kernel as judge:
// for every mode and a table of ACLs, the group kept or not, and the old
// owner a member of the old group, of the folder's, of both or of neither,
// every other user asks the kernel each of the seven requests of the old
// file and of the new one and is answered the same; where no file of the
// saver's can give that, the save is refused, naming why, and the old file
// is as it was. Saves are made in-process by forked savers, and the
// accounts come through the accounts seam: no account files.
#include "file/streamio/replace_internal.h"
#include "platform/acl.h"
#include "platform/trust.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "namespace.h"
#include "run.h"

namespace {

// The folder's group, the saver's, and two more: the old file's group where
// the saver is a member of it (the group is kept) and where she is not.
constexpr gid_t team = 2100, kept_group = 2101, foreign_group = 2102, named_group = 2103;
constexpr uid_t saver = 2001, dave = 2004;

struct Identity {
    const char *name;
    uid_t uid;
    std::vector<gid_t> groups;
};

// The old owners, one per membership of the old group (either) and of the
// folder's (with the named group), and the users who ask: every one of
// them but the saver.
const Identity owners[] = {
    {"bob", 2010, {}},
    {"bob-old", 2011, {kept_group, foreign_group}},
    {"bob-new", 2012, {team, named_group}},
    {"bob-both", 2013, {kept_group, foreign_group, team, named_group}},
};
const Identity askers[] = {
    owners[0],
    owners[1],
    owners[2],
    owners[3],
    {"old-group", 2020, {kept_group, foreign_group}},
    {"new-group", 2021, {team}},
    {"both-groups", 2022, {kept_group, foreign_group, team}},
    {"named-and-new-group", 2023, {named_group, team}},
    {"named-and-old-group", 2024, {named_group, kept_group, foreign_group}},
    {"named-user", dave, {}},
    {"outsider", 2025, {}},
};

// The accounts as the saver's run reads them.
bool account(uid_t uid, std::string *name, gid_t *primary) {
    if (uid == saver || uid == dave) {
        *name = uid == saver ? "alice" : "dave";
        *primary = uid;
        return true;
    }
    for (const Identity &identity : askers)
        if (identity.uid == uid) {
            *name = identity.name;
            *primary = uid;
            return true;
        }
    return false;
}

std::vector<trust_group_t> groups_of(gid_t gid) {
    const char *names[] = {"team", "kept", "foreign", "named"};
    if (gid < team || gid > named_group) return {};
    // The named group's number is given twice: its old owners are listed by
    // the second entry alone.
    trust_group_t group{names[gid - team], {}}, again{"named-too", {}};
    if (gid == team || gid == kept_group) group.members.push_back("alice");
    for (const Identity &identity : askers)
        if (std::find(identity.groups.begin(), identity.groups.end(), gid) != identity.groups.end())
            (gid == named_group && identity.name[0] == 'b' ? again : group).members.push_back(identity.name);
    if (gid == named_group) return {group, again};
    return {group};
}

std::vector<trust_user_t> users() {
    return {};
}

const trust_accounts_t accounts = {account, groups_of, users};

// One save: the old file's mode or ACL ("u::rw-,u:2001:rw-,g:G:r--,...",
// G the old file's group), its group kept or not, its owner, the folder
// (one with a default ACL or not), and, for a row whose outcome is given,
// the refusal expected (a part of its text, "" for none).
struct Case {
    mode_t mode;
    std::string acl;
    bool kept;
    const Identity *owner;
    bool defaults;
    const char *given = nullptr;
};

// Parses an ACL of the short form, G standing for `group`.
std::vector<acl_entry_t> parse_acl(const std::string &text, gid_t group) {
    std::vector<acl_entry_t> entries;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, end - at);
        at = end + 1;
        const size_t colon = item.find(':'), last = item.rfind(':');
        const std::string kind = item.substr(0, colon), who = item.substr(colon + 1, last - colon - 1);
        const std::string rights = item.substr(last + 1);
        const uint16_t perm =
            uint16_t((rights[0] == 'r' ? 4 : 0) | (rights[1] == 'w' ? 2 : 0) | (rights[2] == 'x' ? 1 : 0));
        const uint32_t id = who == "G" ? group : who.empty() ? 0 : uint32_t(std::stoul(who));
        const uint16_t tag = kind == "u"   ? (who.empty() ? acl_user_obj : acl_user)
                             : kind == "g" ? (who.empty() ? acl_group_obj : acl_group)
                             : kind == "m" ? acl_mask
                                           : acl_other;
        entries.push_back({tag, perm, id});
    }
    return entries;
}

// The refusal a case meets where the old group cannot be kept: two entries
// of the old group, neither holding the other's rights; or, where the
// folder's group has no entry in the old file, a group entry (effective)
// that lacks a right of others'. "" for none.
std::string refusal_of(const Case &c) {
    if (c.given) return c.given;
    if (c.kept) return "";
    const gid_t group = foreign_group;
    uint16_t own = (c.mode >> 3) & 7, mask = 7, other = c.mode & 7;
    std::vector<uint16_t> groups, own_named;
    bool team_named = false;
    const std::vector<acl_entry_t> acl = parse_acl(c.acl, group);
    for (const acl_entry_t &entry : acl) {
        if (entry.tag == acl_group_obj) own = entry.perm;
        if (entry.tag == acl_mask) mask = entry.perm;
        if (entry.tag == acl_other) other = entry.perm;
    }
    groups.push_back(own & mask);
    for (const acl_entry_t &entry : acl)
        if (entry.tag == acl_group) {
            groups.push_back(entry.perm & mask);
            if (entry.id == group) own_named.push_back(entry.perm & mask);
            if (entry.id == team) team_named = true;
        }
    const auto holds = [](uint16_t perm, uint16_t rights) { return (rights & ~perm) == 0; };
    for (const uint16_t named : own_named)
        if (!holds(own & mask, named) && !holds(named, own & mask)) return "cannot be kept apart";
    for (const uint16_t perm : groups)
        if (!team_named && !holds(perm, other)) return "has fewer rights than others";
    return "";
}

// A file's state where the save must leave it as it was.
struct Status {
    struct stat info {};
    std::string bytes, acl;
};

Status status_of(const std::string &path) {
    Status status;
    lstat(path.c_str(), &status.info);
    status.bytes = read_file(path);
    char raw[65536];
    const ssize_t length = lgetxattr(path.c_str(), acl_access_attribute, raw, sizeof raw);
    if (length > 0) status.acl.assign(raw, size_t(length));
    return status;
}

// Makes the old file of a case, as its owner's, with its access; false
// when it cannot be made.
bool make_old(const Case &c, const std::string &path, const std::string &bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const gid_t group = c.kept ? kept_group : foreign_group;
    bool made = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) &&
                fchown(fd, c.owner->uid, group) == 0 && fchmod(fd, c.mode) == 0;
    fremovexattr(fd, acl_access_attribute);
    std::vector<acl_entry_t> acl = parse_acl(c.acl, group);
    // The saver may read and write it: through the group where its bits
    // give it, else by a named entry of hers.
    const mode_t hers = c.kept ? (c.mode >> 3) & 7 : c.mode & 7;
    if (acl.empty() && (hers & 6) != 6)
        acl = {{acl_user_obj, uint16_t((c.mode >> 6) & 7), 0},
               {acl_user, 6, saver},
               {acl_group_obj, uint16_t((c.mode >> 3) & 7), 0},
               {acl_mask, uint16_t(((c.mode >> 3) & 7) | 6), 0},
               {acl_other, uint16_t(c.mode & 7), 0}};
    if (!acl.empty()) made = made && acl_set(fd, acl) == 0;
    return close(fd) == 0 && made;
}

// Runs `body` in a forked child as `uid` with `groups` (its own number its
// group): its exit status, or -1 when it could not become that user or died.
int as_user(uid_t uid, const std::vector<gid_t> &groups, const std::function<int()> &body) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (setgroups(groups.size(), groups.data()) != 0 || setresgid(uid, uid, uid) != 0 ||
            setresuid(uid, uid, uid) != 0)
            _exit(255);
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
    return WEXITSTATUS(status);
}

// Memory the forked children write their findings to.
template <typename T> T *shared_array(size_t count) {
    void *memory =
        mmap(nullptr, sizeof(T) * count, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<T *>(memory);
}

// What each asker is granted of each file, bit r for the request of the
// rights r, as the kernel answers him.
bool ask_all(const std::vector<std::string> &paths, uint8_t *answers) {
    for (size_t who = 0; who < std::size(askers); who++) {
        uint8_t *row = answers + who * paths.size();
        const int status = as_user(askers[who].uid, askers[who].groups, [&] {
            for (size_t at = 0; at < paths.size(); at++)
                for (int rights = 1; rights < 8; rights++)
                    if (faccessat(AT_FDCWD, paths[at].c_str(), rights, AT_EACCESS) == 0)
                        row[at] |= uint8_t(1u << rights);
            return 0;
        });
        if (status != 0) return false;
    }
    return true;
}

// Saves over every case's old file as the saver and checks the outcome,
// in `top` (a folder of root's): the failures found, "" for none.
std::string check_cases(const std::vector<Case> &cases, const std::string &top) {
    std::string failures;
    int failed = 0;
    const auto fail = [&](const std::string &what) {
        if (++failed <= 20) failures += what + "\n";
    };
    const std::string plain = top + "/team", defaults = top + "/defaults";
    for (const std::string &folder : {plain, defaults})
        if (mkdir(folder.c_str(), 0700) != 0 || chown(folder.c_str(), 0, team) != 0 ||
            chmod(folder.c_str(), 02775) != 0)
            return "the team folder cannot be made";
    // A default ACL that would give more than the old files give.
    std::string raw;
    if (acl_encode(parse_acl("u::rwx,u:2004:rwx,g::rwx,g:2103:rwx,m::rwx,o::r-x", 0), &raw) &&
        setxattr(defaults.c_str(), "system.posix_acl_default", raw.data(), raw.size(), 0) != 0 &&
        std::any_of(cases.begin(), cases.end(), [](const Case &c) { return c.defaults; }))
        return std::string("the default ACL cannot be set: ") + strerror(errno);

    std::vector<std::string> paths;
    std::vector<Status> before;
    for (size_t at = 0; at < cases.size(); at++) {
        paths.push_back((cases[at].defaults ? defaults : plain) + "/case" + std::to_string(at));
        if (!make_old(cases[at], paths.back(), "old file " + std::to_string(at)))
            return "the old file of case " + std::to_string(at) + " cannot be made";
        before.push_back(status_of(paths.back()));
    }
    const size_t count = cases.size() * std::size(askers);
    uint8_t *had = shared_array<uint8_t>(count), *has = shared_array<uint8_t>(count);
    char(*refusals)[256] = shared_array<char[256]>(cases.size());
    if (!had || !has || !refusals) return "no shared memory";
    if (!ask_all(paths, had)) return "the askers cannot ask";

    // One forked saver per batch of cases, fewer than a run's distinct
    // names: a fork of this process costs more than a save.
    int *outcomes = shared_array<int>(cases.size());
    if (!outcomes) return "no shared memory";
    std::fill(outcomes, outcomes + cases.size(), -1);
    constexpr size_t batch = 200;
    for (size_t first = 0; first < cases.size(); first += batch)
        as_user(saver, {team, kept_group}, [&] {
            trust_set_accounts(&accounts);
            xwarning_override("nil");
            xverbose_override("nil");
            for (size_t at = first; at < std::min(first + batch, cases.size()); at++) {
                umask(at % 2 ? 022 : 077);
                xfile_t *file = xfopen(paths[at].c_str(), "wb;d=stdio");
                if (!file) {
                    snprintf(refusals[at], sizeof refusals[at], "%s", streamio_replace_failure());
                    outcomes[at] = 1;
                    continue;
                }
                xfputs("the saver's file", file);
                outcomes[at] = xfclose(file) == 0 ? 0 : 2;
            }
            return 0;
        });
    for (size_t at = 0; at < cases.size(); at++) {
        const int saved = outcomes[at];
        const Case &c = cases[at];
        const std::string refusal = refusal_of(c);
        const std::string what = "case " + std::to_string(at) + " (mode " + std::to_string(c.mode) + " '" +
                                 c.acl + "', " + (c.kept ? "kept" : "not kept") + ", " + c.owner->name +
                                 (c.defaults ? ", default ACL" : "") + "): ";
        if (refusal.empty() && saved != 0)
            fail(what + "the save failed (" + std::to_string(saved) + "): " + refusals[at]);
        if (!refusal.empty() && saved != 1) fail(what + "the save was not refused with '" + refusal + "'");
        if (!refusal.empty() && saved == 1 && !strstr(refusals[at], refusal.c_str()))
            fail(what + "the refusal does not say '" + refusal + "': " + refusals[at]);
        const Status after = status_of(paths[at]);
        if (saved == 0 && (after.info.st_uid != saver || (after.info.st_mode & 07000) != 0))
            fail(what + "the new file is not a plain one of the saver's");
        if (saved != 0 &&
            (after.info.st_ino != before[at].info.st_ino || after.bytes != before[at].bytes ||
             after.info.st_uid != before[at].info.st_uid || after.info.st_gid != before[at].info.st_gid ||
             after.info.st_mode != before[at].info.st_mode || after.acl != before[at].acl))
            fail(what + "the old file changed");
    }
    if (!ask_all(paths, has)) return "the askers cannot ask after the saves";
    for (size_t at = 0; at < cases.size(); at++)
        for (size_t who = 0; who < std::size(askers); who++) {
            const size_t index = who * cases.size() + at;
            if (had[index] != has[index])
                fail("case " + std::to_string(at) + " ('" + cases[at].acl + "' mode " +
                     std::to_string(cases[at].mode) + (cases[at].kept ? ", kept" : ", not kept") +
                     ", owner " + cases[at].owner->name + "): " + askers[who].name + " was granted " +
                     std::to_string(had[index]) + ", now " + std::to_string(has[index]));
        }
    for (const std::string &folder : {plain, defaults})
        for (const auto &entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().find(".new") != std::string::npos)
                fail("a new file left: " + entry.path().string());
    munmap(had, count);
    munmap(has, count);
    munmap(refusals, sizeof *refusals * cases.size());
    munmap(outcomes, sizeof *outcomes * cases.size());
    if (failed > 20) failures += std::to_string(failed - 20) + " more\n";
    return failures;
}

// Runs check_cases in a forked child on a new file system of `type`, in a
// mount namespace of its own: its failures, or "skip: " and why.
std::string cases_on_file_system(const char *type, const std::vector<Case> &cases) {
    Sandbox top;
    std::string result;
    const bool ended = text_from_child(
        [&] {
            const std::string refused = mount_private(type, top.dir());
            if (!refused.empty()) return "skip: " + refused;
            if (chmod(top.dir().c_str(), 0755) != 0) return std::string("cannot open the ") + type;
            return check_cases(cases, top.dir());
        },
        &result);
    return ended ? result : "the child died";
}

// The ACLs beside the modes: named users, one under a mask narrower than
// its entry, named groups with fewer rights than others (the deny
// pattern), a named entry for the file's own group beside group:: (neither
// holding the other's rights, or one holding them), a mask narrower than
// group::, execute bits, the folder's group named with fewer rights than
// others, and the old owner's group holding more than his own bits.
const char *const acls[] = {
    "u::rw-,u:2001:rw-,u:2004:r--,g::r--,m::rw-,o::---",
    "u::rwx,u:2001:rw-,u:2004:rwx,g::r-x,m::rw-,o::r--",
    "u::rw-,u:2001:rw-,g::r--,g:2103:---,m::rw-,o::r--",
    "u::rw-,u:2001:rw-,g::---,g:2103:---,m::rw-,o::r--",
    "u::rw-,u:2001:rw-,g::r--,g:G:-w-,m::rw-,o::---",
    "u::rw-,u:2001:rw-,g::r--,g:G:rw-,m::rw-,o::---",
    "u::rwx,u:2001:rw-,g::rwx,m::rw-,o::---",
    "u::r-x,u:2001:rw-,g::--x,g:2103:r-x,m::rwx,o::--x",
    "u::rw-,u:2001:rw-,g::r--,g:2100:---,m::rw-,o::r--",
    "u::r--,u:2001:rw-,g::r--,g:2103:rw-,m::rw-,o::r--",
    "u::r--,u:2001:rw-,u:2010:rwx,g::rw-,m::rw-,o::---",
};

std::vector<Case> property_cases() {
    std::vector<Case> cases;
    for (const Identity &owner : owners)
        for (const bool kept : {true, false}) {
            for (mode_t mode = 0; mode < 01000; mode++)
                cases.push_back({mode, "", kept, &owner, false});
            for (const char *acl : acls)
                for (const bool defaults : {false, true})
                    cases.push_back({0, acl, kept, &owner, defaults});
        }
    return cases;
}

const char *unavailable() {
    return geteuid() == 0 ? nullptr : "needs root, to make other users' files and ask as them";
}

class TeamAccess : public StreamTest {};

} // namespace

TEST_F(TeamAccess, EveryOtherUserKeepsHisAccessOrTheSaveIsRefused) {
    if (const char *why = unavailable()) GTEST_SKIP() << why;
    const std::vector<Case> cases = property_cases();
    Sandbox top;
    ASSERT_EQ(chmod(top.dir().c_str(), 0755), 0);
    EXPECT_EQ(check_cases(cases, top.dir()), "");
}

// The same on a file system of another kind that keeps ACLs.
TEST_F(TeamAccess, EveryOtherUserKeepsHisAccessOnTmpfsToo) {
    if (const char *why = unavailable()) GTEST_SKIP() << why;
    const std::string result = cases_on_file_system("tmpfs", property_cases());
    if (result.starts_with("skip: ")) GTEST_SKIP() << result.substr(6);
    EXPECT_EQ(result, "");
}

// On a file system without ACLs (ramfs), what the mode can say is saved: a
// 0666 file of a group the saver is not in, whose every entry would equal
// others'; where the old owner needs an entry of his own (his group grants
// more than his bits), the save is refused before anything changes.
TEST_F(TeamAccess, WithoutACLsOnlyWhatNeedsOneIsRefused) {
    if (const char *why = unavailable()) GTEST_SKIP() << why;
    const char *needs = "needs an ACL that its file system does not take";
    const std::vector<Case> cases = {
        {0666, "", false, &owners[0], false, ""},   {0666, "", false, &owners[3], false, ""},
        {0664, "", true, &owners[1], false, ""},    {0664, "", true, &owners[0], false, needs},
        {0460, "", true, &owners[1], false, needs},
    };
    const std::string result = cases_on_file_system("ramfs", cases);
    if (result.starts_with("skip: ")) GTEST_SKIP() << result.substr(6);
    EXPECT_EQ(result, "");
}

// A teammate's file whose ACL is as large as its file system takes, where
// the old owner needs one entry more (his group grants more than his own
// bits): on a disk that has room, the save is refused saying that the ACL
// does not fit, not that the disk is full, and his file stays.
TEST_F(TeamAccess, AnACLThatDoesNotFitRefusesTheSave) {
    if (const char *why = unavailable()) GTEST_SKIP() << why;
    Sandbox top;
    ASSERT_EQ(chmod(top.dir().c_str(), 0755), 0);
    const auto acl_with = [](size_t named) {
        std::string text = "u::r--,g::rw-,m::rw-,o::---";
        for (size_t at = 0; at < named; at++)
            text += ",u:" + std::to_string(3000 + at) + ":r--";
        return text;
    };
    // The most named entries its file system takes.
    const int probe = open(top.path("probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(probe, 0);
    size_t fits = 0, refused = 9000;
    while (refused - fits > 1) {
        const size_t middle = (fits + refused) / 2;
        if (acl_set(probe, parse_acl(acl_with(middle), 0)) == 0) {
            fits = middle;
        } else {
            ASSERT_TRUE(errno == ENOSPC || errno == E2BIG) << strerror(errno);
            refused = middle;
        }
    }
    close(probe);
    ASSERT_GT(fits, 0u);
    const std::vector<Case> cases = {
        {0, acl_with(fits), true, &owners[1], false, "its ACL does not fit on its file system"},
    };
    EXPECT_EQ(check_cases(cases, top.dir()), "");
}
