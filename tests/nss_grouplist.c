/* A name service for the tests, loaded through nss_wrapper
 * (NSS_WRAPPER_MODULE_SO_PATH, prefix "grouplist"). It knows two groups whose
 * member frank is seen by only one of libpam's two ways of asking:
 *
 * - listonly (gid 6000) lists frank only when groups are enumerated, as
 *   getgrouplist and initgroups do. A lookup of listonly by name or id finds
 *   the files entry first, which lists nobody: frank is a member that only the
 *   user's group list reports, as SSSD and directory setups often have it.
 * - entryonly (gid 6001) is found only by a lookup by name or id, which lists
 *   olaf and frank, and is never enumerated: frank is a member that only the
 *   group's entry reports, and not its first. */
#include <errno.h>
#include <grp.h>
#include <nss.h>
#include <stdlib.h>
#include <string.h>

/* nss_wrapper enumerates in one thread of a test host. */
static int served;

static const char *const list_only_members[] = {"frank", NULL};
static const char *const entry_only_members[] = {"olaf", "frank", NULL};
static const char entry_only[] = "entryonly";
static const gid_t entry_only_gid = 6001;

/* A group entry in `buffer`: NAME, password "x", the members (null-ended). */
static enum nss_status fill(struct group *entry, const char *name, gid_t gid,
                            const char *const *member, char *buffer, size_t length, int *errnop)
{
    static const char password[] = "x";
    size_t count = 0;
    size_t needed = strlen(name) + 1 + sizeof password;
    for (; member[count] != NULL; ++count)
        needed += strlen(member[count]) + 1;
    char **members = (char **)(void *)buffer;
    needed += (count + 1) * sizeof(char *);
    if (length < needed) {
        *errnop = ERANGE;
        return NSS_STATUS_TRYAGAIN;
    }
    char *text = buffer + (count + 1) * sizeof(char *);
    entry->gr_name = strcpy(text, name);
    text += strlen(name) + 1;
    entry->gr_passwd = memcpy(text, password, sizeof password);
    text += sizeof password;
    for (size_t i = 0; i < count; ++i) {
        members[i] = strcpy(text, member[i]);
        text += strlen(member[i]) + 1;
    }
    members[count] = NULL;
    entry->gr_mem = members;
    entry->gr_gid = gid;
    return NSS_STATUS_SUCCESS;
}

enum nss_status _nss_grouplist_setgrent(void)
{
    served = 0;
    return NSS_STATUS_SUCCESS;
}

enum nss_status _nss_grouplist_endgrent(void)
{
    return NSS_STATUS_SUCCESS;
}

enum nss_status _nss_grouplist_getgrent_r(struct group *entry, char *buffer, size_t length,
                                          int *errnop)
{
    if (served)
        return NSS_STATUS_NOTFOUND;
    const enum nss_status status =
        fill(entry, "listonly", 6000, list_only_members, buffer, length, errnop);
    served = status == NSS_STATUS_SUCCESS;
    return status;
}

enum nss_status _nss_grouplist_getgrnam_r(const char *name, struct group *entry, char *buffer,
                                          size_t length, int *errnop)
{
    if (strcmp(name, entry_only) != 0)
        return NSS_STATUS_NOTFOUND;
    return fill(entry, entry_only, entry_only_gid, entry_only_members, buffer, length, errnop);
}

enum nss_status _nss_grouplist_getgrgid_r(gid_t gid, struct group *entry, char *buffer,
                                          size_t length, int *errnop)
{
    if (gid != entry_only_gid)
        return NSS_STATUS_NOTFOUND;
    return fill(entry, entry_only, entry_only_gid, entry_only_members, buffer, length, errnop);
}

/* The user's group list as a directory's module gives it directly: newer
 * nss_wrapper (1.1.16, Debian 13) builds getgrouplist from this call alone
 * where a module has it, 1.1.12 (Debian 12) from enumerating groups. Both
 * report listonly for frank only. */
enum nss_status _nss_grouplist_initgroups_dyn(const char *user, gid_t group, long int *start,
                                              long int *size, gid_t **groups, long int limit,
                                              int *errnop)
{
    (void)group;
    if (strcmp(user, list_only_members[0]) != 0)
        return NSS_STATUS_NOTFOUND;
    if (*start == *size) {
        if (limit > 0 && *size >= limit)
            return NSS_STATUS_SUCCESS;
        const long int grown = *size > 0 ? *size * 2 : 8;
        gid_t *more = realloc(*groups, (size_t)grown * sizeof **groups);
        if (more == NULL) {
            *errnop = ENOMEM;
            return NSS_STATUS_TRYAGAIN;
        }
        *groups = more;
        *size = grown;
    }
    (*groups)[(*start)++] = 6000;
    return NSS_STATUS_SUCCESS;
}
