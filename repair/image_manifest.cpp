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

#define HEX_DIGITS "0123456789abcdefABCDEF"
#define BSD_TAG "SHA256"

// What one line of a checksum file holds.
enum manifest_line_kind {
    MANIFEST_LINE_SKIP,      // empty, or a comment ('#' first)
    MANIFEST_LINE_ENTRY,     // a digest and a file name
    MANIFEST_LINE_MALFORMED, // what sha256sum -c calls improperly formatted
};

static const char problem_format[] = "not a SHA-256 digest (64 hex digits) and a file name";
static const char problem_escape[] = "a backslash in the file name other than \\\\, \\n or \\r";
static const char problem_mixed[] = "one blank after the digest, where an earlier line has two";

static void join(char *out, size_t size, const char *dir, const char *name)
{
    snprintf(out, size, "%s%s%s", dir, dir[0] != '\0' ? "/" : "", name);
}

static int is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// 64 hex digits at digest, copied in lower case into hex; 0 when not.
static int take_digest(const char *digest, char *hex)
{
    if (strspn(digest, HEX_DIGITS) < MANIFEST_DIGEST_HEX)
        return 0;
    for (int i = 0; i < MANIFEST_DIGEST_HEX; i++) {
        char c = digest[i];
        hex[i] = (char)(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    }
    hex[MANIFEST_DIGEST_HEX] = '\0';
    return 1;
}

// Undoes the escapes of a name on a line that starts with a backslash, in
// place; 0 for a backslash that starts no escape.
static int unescape(char *name)
{
    char *out = name;
    for (const char *in = name; *in != '\0'; in++) {
        if (*in != '\\') {
            *out++ = *in;
            continue;
        }
        in++;
        if (*in == '\\')
            *out++ = '\\';
        else if (*in == 'n')
            *out++ = '\n';
        else if (*in == 'r')
            *out++ = '\r';
        else
            return 0;
    }
    *out = '\0';
    return 1;
}

// "SHA256 (NAME) = DIGEST" (the blank before the parenthesis optional) from
// its name on: the name runs to the last ')', and the digest ends the line.
static int parse_tagged(char *s, char *hex, const char **name)
{
    char *close = strrchr(s, ')');
    if (close == NULL)
        return 0;
    *close = '\0';
    const char *p = close + 1;
    while (is_blank(*p))
        p++;
    if (*p++ != '=')
        return 0;
    while (is_blank(*p))
        p++;
    if (strlen(p) != MANIFEST_DIGEST_HEX || !take_digest(p, hex))
        return 0;
    *name = s;
    return 1;
}

// One line of a checksum file, as `sha256sum -c` reads it: "DIGEST  NAME",
// "DIGEST *NAME", "DIGEST NAME" (a single blank or TAB, as long as no
// earlier line used the two-character form), "SHA256 (NAME) = DIGEST", each
// after optional blanks, a leading backslash meaning the name holds \\, \n
// or \r escapes; the line end may be CRLF. *single_blank carries the form
// the earlier lines used from one call to the next (-1 before the first
// line). An entry leaves the digest in lower case in hex (65 bytes) and
// points *name into line (which it changes); a malformed line points
// *problem at a short description.
static enum manifest_line_kind parse_line(char *line, int *single_blank, char *hex,
                                          const char **name, const char **problem)
{
    size_t len = strlen(line);
    if (len > 0 && line[len - 1] == '\r')
        line[--len] = '\0';
    if (line[0] == '#' || len == 0)
        return MANIFEST_LINE_SKIP;

    *problem = problem_format;
    char *s = line + strspn(line, " \t");
    len -= (size_t)(s - line);
    int escaped = s[0] == '\\';
    if (len < MANIFEST_DIGEST_HEX + 2 + (size_t)escaped)
        return MANIFEST_LINE_MALFORMED;
    s += escaped;

    char *tagged = s + strlen(BSD_TAG);
    if (strncmp(s, BSD_TAG, strlen(BSD_TAG)) == 0 && (*tagged == '(' || tagged[0] == ' ')) {
        tagged += *tagged == ' ';
        if (*tagged != '(' || !parse_tagged(tagged + 1, hex, name))
            return MANIFEST_LINE_MALFORMED;
    } else {
        if (!take_digest(s, hex) || !is_blank(s[MANIFEST_DIGEST_HEX]))
            return MANIFEST_LINE_MALFORMED;
        char *rest = s + MANIFEST_DIGEST_HEX + 1;
        // "DIGEST NAME" is the form of md5 -r; a file mixing it with the
        // two-character form is refused line by line, as sha256sum does.
        if (strlen(rest) == 1 || (rest[0] != ' ' && rest[0] != '*')) {
            if (*single_blank == 0) {
                *problem = problem_mixed;
                return MANIFEST_LINE_MALFORMED;
            }
            *single_blank = 1;
        } else if (*single_blank != 1) {
            *single_blank = 0;
            rest++;
        }
        *name = rest;
    }
    if (escaped && !unescape((char *)*name)) {
        *problem = problem_escape;
        return MANIFEST_LINE_MALFORMED;
    }
    return MANIFEST_LINE_ENTRY;
}

static int names_image(const char *listed, const char *name)
{
    if (strncmp(listed, "./", 2) == 0)
        listed += 2;
    return strcmp(listed, name) == 0;
}

int dare_manifest_lookup(const char *dir, const char *name, char *hex, char *why, size_t size)
{
    char list_path[4096];
    join(list_path, sizeof(list_path), dir, MANIFEST_NAME);
    struct stat st;
    if (lstat(list_path, &st) != 0 && errno == ENOENT)
        return MANIFEST_ABSENT;

    struct line_reader lines;
    char resolved[4096];
    if (dare_lines_open(&lines, NULL, list_path, resolved, sizeof(resolved)) != 0) {
        snprintf(why, size, "%s cannot be read", MANIFEST_NAME);
        return MANIFEST_UNREADABLE;
    }
    int single_blank = -1;
    int entries = 0, found_at = 0, conflict_at = 0, bad_at = 0;
    const char *bad_problem = "";
    int number = 0;
    for (char *line; (line = dare_lines_next(&lines)) != NULL;) {
        number++;
        char line_hex[MANIFEST_DIGEST_HEX + 1];
        const char *listed = NULL;
        const char *problem = NULL;
        enum manifest_line_kind kind = parse_line(line, &single_blank, line_hex, &listed, &problem);
        if (kind == MANIFEST_LINE_MALFORMED && bad_at == 0) {
            bad_at = number;
            bad_problem = problem;
        }
        if (kind != MANIFEST_LINE_ENTRY)
            continue;
        entries++;
        if (!names_image(listed, name))
            continue;
        if (found_at == 0) {
            memcpy(hex, line_hex, sizeof(line_hex));
            found_at = number;
        } else if (conflict_at == 0 && strcmp(hex, line_hex) != 0) {
            conflict_at = number;
        }
    }
    dare_lines_close(&lines);

    if (entries == 0) {
        if (bad_at == 0)
            snprintf(why, size, "%s holds no checksum line", MANIFEST_NAME);
        else
            snprintf(why, size, "%s has no properly formatted line (line %d: %s)", MANIFEST_NAME,
                     bad_at, bad_problem);
        return MANIFEST_MALFORMED;
    }
    if (conflict_at != 0) {
        snprintf(why, size, "%s is listed twice in %s with different digests (lines %d and %d)",
                 name, MANIFEST_NAME, found_at, conflict_at);
        return MANIFEST_CONFLICT;
    }
    if (found_at == 0 && bad_at != 0) {
        snprintf(why, size, "%s is on no properly formatted line of %s (line %d: %s)", name,
                 MANIFEST_NAME, bad_at, bad_problem);
        return MANIFEST_MALFORMED;
    }
    if (found_at == 0) {
        snprintf(why, size, "%s is not listed in %s", name, MANIFEST_NAME);
        return MANIFEST_UNLISTED;
    }
    return MANIFEST_LISTED;
}

int dare_manifest_compare(const char *name, const char *actual, const char *listed, char *why,
                          size_t size)
{
    if (actual[0] == '\0') {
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

// The digest of the regular file at path into hex, or "" when it cannot be
// read; the open never waits on a FIFO or a device.
static void file_digest(const char *path, char *hex)
{
    FILE *image = dare_open_regular(path);
    if (image == NULL || dare_sha256_fd_hex(fileno(image), hex) != 0)
        hex[0] = '\0';
    if (image != NULL)
        fclose(image);
}

int dare_manifest_check(const char *dir, const char *name, const char *actual, char *why,
                        size_t size)
{
    char listed[MANIFEST_DIGEST_HEX + 1];
    int result = dare_manifest_lookup(dir, name, listed, why, size);
    if (result != MANIFEST_LISTED)
        return result;
    char read[MANIFEST_DIGEST_HEX + 1];
    if (actual == NULL || actual[0] == '\0') {
        char image_path[4096];
        join(image_path, sizeof(image_path), dir, name);
        file_digest(image_path, read);
        actual = read;
    }
    return dare_manifest_compare(name, actual, listed, why, size);
}
