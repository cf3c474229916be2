// SPDX-License-Identifier: MIT
#include "repair/image_manifest.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/sha256.h"
#include "common/sysroot_file.h"

#define DIGEST_HEX 64

static void join(char *out, size_t size, const char *dir, const char *name)
{
    snprintf(out, size, "%s%s%s", dir, dir[0] != '\0' ? "/" : "", name);
}

// The digest sha256sum lists for name, into hex (65 bytes): 1 when found,
// 0 when not, -1 when the list cannot be read. A line reads "HEX  NAME" or
// "HEX *NAME" (binary mode); "./NAME" names the same file.
static int listed_digest(const char *list_path, const char *name, char *hex)
{
    struct line_reader lines;
    char resolved[4096];
    if (dare_lines_open(&lines, NULL, list_path, resolved, sizeof(resolved)) != 0)
        return -1;
    int found = 0;
    for (char *line; !found && (line = dare_lines_next(&lines)) != NULL;) {
        if (strlen(line) < DIGEST_HEX + 2 || strspn(line, "0123456789abcdefABCDEF") != DIGEST_HEX ||
            line[DIGEST_HEX] != ' ' || (line[DIGEST_HEX + 1] != ' ' && line[DIGEST_HEX + 1] != '*'))
            continue;
        const char *listed = line + DIGEST_HEX + 2;
        if (strncmp(listed, "./", 2) == 0)
            listed += 2;
        if (strcmp(listed, name) != 0)
            continue;
        for (int i = 0; i < DIGEST_HEX; i++)
            hex[i] = (char)(line[i] >= 'A' && line[i] <= 'F' ? line[i] - 'A' + 'a' : line[i]);
        hex[DIGEST_HEX] = '\0';
        found = 1;
    }
    dare_lines_close(&lines);
    return found;
}

int dare_manifest_check(const char *dir, const char *name, char *why, size_t size)
{
    char list_path[4096];
    join(list_path, sizeof(list_path), dir, MANIFEST_NAME);
    struct stat st;
    if (lstat(list_path, &st) != 0 && errno == ENOENT)
        return MANIFEST_ABSENT;

    char listed[DIGEST_HEX + 1];
    int found = listed_digest(list_path, name, listed);
    if (found < 0) {
        snprintf(why, size, "%s cannot be read", MANIFEST_NAME);
        return MANIFEST_UNREADABLE;
    }
    if (found == 0) {
        snprintf(why, size, "%s is not listed in %s", name, MANIFEST_NAME);
        return MANIFEST_UNLISTED;
    }

    char image_path[4096];
    join(image_path, sizeof(image_path), dir, name);
    FILE *image = dare_open_regular(image_path);
    char actual[DIGEST_HEX + 1] = "";
    int read_ok = image != NULL && dare_sha256_fd_hex(fileno(image), actual) == 0;
    if (image != NULL)
        fclose(image);
    if (!read_ok) {
        snprintf(why, size, "%s cannot be read to compare it with %s", name, MANIFEST_NAME);
        return MANIFEST_DIFFERS;
    }
    if (strcmp(actual, listed) != 0) {
        snprintf(why, size, "%s does not match %s (sha256 %s, listed %s)", name, MANIFEST_NAME,
                 actual, listed);
        return MANIFEST_DIFFERS;
    }
    return MANIFEST_MATCHES;
}
