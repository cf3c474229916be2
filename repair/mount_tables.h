// SPDX-License-Identifier: MIT
// The mount tables of the other mount namespaces: a file system mounted
// only inside a container, a unit with PrivateMounts= or `unshare -m`
// still holds its device. Each namespace is found through the processes in
// it (/proc/PID/ns/mnt, namespaces(7)) and read once, from the mountinfo of
// its first process (proc(5)).
#ifndef REPAIR_MOUNT_TABLES_H
#define REPAIR_MOUNT_TABLES_H

#include <stddef.h>

#include "common/sysroot_file.h"

// One namespace's table, open for reading.
struct mount_table {
    const char *pid;            // the process it was read through
    const char *namespace_name; // "mnt:[4026532337]", as the link reads
    struct line_reader *lines;
};

typedef void (*mount_table_visit)(const struct mount_table *table, void *context);

// Calls visit once for every mount namespace that a process under
// sysroot's (NULL: "/") proc/ is in, other than this process's own, in the
// order of the pids. A process that ends meanwhile is passed over. Returns
// 0, or -1 with why ("cannot read PATH: reason") when a namespace or its
// table cannot be read, which ends the walk.
int dare_other_mount_tables(const char *sysroot, mount_table_visit visit, void *context, char *why,
                            size_t why_size);

#endif
