// SPDX-License-Identifier: MIT
#include "repair/mount_tables.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// "mnt:[4026531840]" and room for whatever else a link may read.
#define NAMESPACE_NAME_SIZE 64

// The scandir filter: an entry passes when its whole name is decimal digits, so "1234" is kept
// while "self" and "12a" are not.
static int is_pid(const struct dirent *e)
{
    const char *p = e->d_name;
    while (*p >= '0' && *p <= '9')
        p++;
    // The first test rejects a name that starts with no digit, the second one that has something
    // after its digits.
    return p != e->d_name && *p == '\0';
}

// Pids in numeric order: a shorter one is the smaller.
static int by_pid(const struct dirent **a, const struct dirent **b)
{
    // Comparing lengths before characters gives numeric order without converting, as pids in proc
    // carry no leading zeros: "99" sorts before "100", where strcmp alone would put it after.
    size_t la = strlen((*a)->d_name), lb = strlen((*b)->d_name);
    return la != lb ? (la < lb ? -1 : 1) : strcmp((*a)->d_name, (*b)->d_name);
}

// The target of proc/PID/ns/mnt into name; 0, or -1 with errno set.
static int namespace_of(const char *proc, const char *pid, char *link, size_t link_size, char *name)
{
    // snprintf returns the length it needed, so a result equal to link_size already means a cut
    // path. The path stays in link for the caller's error message.
    if (snprintf(link, link_size, "%s/%s/ns/mnt", proc, pid) >= (int)link_size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // readlink does not terminate what it writes; one byte is held back for the NUL set below.
    ssize_t n = readlink(link, name, NAMESPACE_NAME_SIZE - 1);
    if (n < 0)
        return -1;
    name[n] = '\0';
    return 0;
}

// The names of the namespaces already read, in a heap array of fixed-size strings that doubles as
// it fills. A zeroed struct is a valid empty set; whoever declares it frees name.
struct seen_namespaces {
    char (*name)[NAMESPACE_NAME_SIZE];
    size_t count, room;
};

static int seen(const struct seen_namespaces *set, const char *name)
{
    for (size_t i = 0; i < set->count; i++) {
        if (strcmp(set->name[i], name) == 0)
            return 1;
    }
    return 0;
}

// Adds name without looking for a duplicate, so callers ask seen() first. On -1 the set is
// unchanged and still to be freed, because a failed realloc leaves the old block in place.
static int remember(struct seen_namespaces *set, const char *name)
{
    if (set->count == set->room) {
        // Room grows 16, 32, 64 and so on.
        size_t room = set->room ? 2 * set->room : 16;
        void *names = realloc(set->name, room * sizeof(*set->name));
        if (names == NULL)
            return -1;
        set->name = (char(*)[NAMESPACE_NAME_SIZE])names;
        set->room = room;
    }
    snprintf(set->name[set->count++], NAMESPACE_NAME_SIZE, "%s", name);
    return 0;
}

// Reads the table of pid's namespace `name` through visit. Returns 0 when
// read, 1 when the process has ended meanwhile (its directory is gone, or a
// zombie's namespace link no longer resolves), else -1 with why filled.
static int read_table(const char *proc, const char *pid, const char *name, mount_table_visit visit,
                      void *context, char *why, size_t why_size)
{
    char path[PATH_MAX], opened[PATH_MAX];
    struct line_reader lines;
    int fits = snprintf(path, sizeof(path), "%s/%s/mountinfo", proc, pid) < (int)sizeof(path);
    if (!fits || dare_lines_open(&lines, NULL, path, opened, sizeof(opened)) != 0) {
        // When the path did not fit, the open was not tried and errno says nothing about it. The
        // value is saved here because namespace_of below overwrites errno.
        int err = fits ? errno : ENAMETOOLONG;
        char link[PATH_MAX], now[NAMESPACE_NAME_SIZE];
        if (err == ENOENT ||
            (namespace_of(proc, pid, link, sizeof(link), now) != 0 && errno == ENOENT))
            return 1;
        snprintf(why, why_size, "cannot read %s (mount namespace %s): %s", path, name,
                 err == EINVAL ? "not a regular file" : strerror(err));
        return -1;
    }
    // The table and its reader live on this stack frame, so a visitor can use them only until it
    // returns.
    struct mount_table table = {pid, name, &lines};
    visit(&table, context);
    dare_lines_close(&lines);
    return 0;
}

int dare_other_mount_tables(const char *sysroot, mount_table_visit visit, void *context, char *why,
                            size_t why_size)
{
    char proc[PATH_MAX], link[PATH_MAX], own[NAMESPACE_NAME_SIZE] = "";
    if (dare_sysroot_path(sysroot, "/proc", proc, sizeof(proc)) == NULL) {
        snprintf(why, why_size, "cannot read %s/proc: %s", sysroot != NULL ? sysroot : "",
                 strerror(ENAMETOOLONG));
        return -1;
    }
    // A missing self link does not stop the walk; another error does, since this process's own
    // namespace could then not be told from the others.
    if (namespace_of(proc, "self", link, sizeof(link), own) != 0 && errno != ENOENT) {
        snprintf(why, why_size, "cannot read %s: %s", link, strerror(errno));
        return -1;
    }
    struct dirent **pids;
    // scandir allocates each entry and the array itself; both are freed at the end, also when the
    // loop stops early.
    int count = scandir(proc, &pids, is_pid, by_pid);
    if (count < 0) {
        snprintf(why, why_size, "cannot read %s: %s", proc, strerror(errno));
        return -1;
    }
    struct seen_namespaces done = {};
    int result = 0;
    for (int i = 0; i < count && result == 0; i++) {
        const char *pid = pids[i]->d_name;
        char name[NAMESPACE_NAME_SIZE];
        if (namespace_of(proc, pid, link, sizeof(link), name) != 0) {
            if (errno == ENOENT)
                continue; // ended, or a zombie without namespaces
            snprintf(why, why_size, "cannot read %s: %s", link,
                     errno == EINVAL ? "not a symbolic link" : strerror(errno));
            result = -1;
        } else if (strcmp(name, own) != 0 && !seen(&done, name)) {
            // A namespace whose process ended is read through its next one.
            int read = read_table(proc, pid, name, visit, context, why, why_size);
            result = read < 0 ? -1 : 0;
            // A namespace is remembered only once its table was read. If pids 40 and 52 share one
            // and 40 has ended, read_table returns 1, result stays 0 and 52 is tried; had 40 been
            // read, 52 would be passed over by seen().
            if (read == 0 && remember(&done, name) != 0) {
                snprintf(why, why_size, "cannot read the mount namespaces: %s", strerror(ENOMEM));
                result = -1;
            }
        }
    }
    for (int i = 0; i < count; i++)
        free(pids[i]);
    free(pids);
    free(done.name);
    return result;
}
