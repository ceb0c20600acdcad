/* A name service for the tests, loaded through nss_wrapper
 * (NSS_WRAPPER_MODULE_SO_PATH, prefix "grouplist"): it knows one group,
 * listonly (gid 6000), that lists frank only when groups are enumerated, as
 * getgrouplist and initgroups do. A lookup of listonly by name or id finds
 * the files entry first, which lists nobody: frank is a member that only the
 * user's group list reports, as SSSD and directory setups often have it. */
#include <errno.h>
#include <grp.h>
#include <nss.h>
#include <string.h>

/* nss_wrapper enumerates in one thread of a test host. */
static int served;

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
    static const char name[] = "listonly";
    static const char password[] = "x";
    static const char member[] = "frank";
    char **members = (char **)(void *)buffer;
    const size_t needed = 2 * sizeof(char *) + sizeof name + sizeof password + sizeof member;
    if (served)
        return NSS_STATUS_NOTFOUND;
    if (length < needed) {
        *errnop = ERANGE;
        return NSS_STATUS_TRYAGAIN;
    }
    char *text = buffer + 2 * sizeof(char *);
    entry->gr_name = memcpy(text, name, sizeof name);
    text += sizeof name;
    entry->gr_passwd = memcpy(text, password, sizeof password);
    text += sizeof password;
    members[0] = memcpy(text, member, sizeof member);
    members[1] = NULL;
    entry->gr_mem = members;
    entry->gr_gid = 6000;
    served = 1;
    return NSS_STATUS_SUCCESS;
}
