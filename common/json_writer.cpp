// SPDX-License-Identifier: MIT
#include "common/json_writer.h"

#include <string.h>

#include "common/utf8.h"

// Streams JSON text straight to stdio, remembering only the nesting depth and, per level, whether
// a comma is due. Value writers call member() first for the comma and key, then print the value;
// containers also move to a fresh level. Calls run from dare_json_begin to dare_json_end, with one
// dare_json_close for each object or array opened in between.
void dare_json_write_string(FILE *out, const char *s, size_t len)
{
    const unsigned char *bytes = (const unsigned char *)s;
    fputc('"', out);
    for (size_t i = 0; i < len;) {
        unsigned char c = bytes[i];
        if (c >= 0x80) {
            size_t seq = dare_utf8_sequence(bytes + i, len - i);
            if (seq == 0) {
                fprintf(out, "\\u%04x", c); // the byte itself, as U+0080..U+00FF
                i++;
            } else {
                fwrite(bytes + i, 1, seq, out);
                i += seq;
            }
            continue;
        }
        if (c == '"' || c == '\\')
            fprintf(out, "\\%c", c);
        else if (c == '\n')
            fputs("\\n", out);
        else if (c == '\t')
            fputs("\\t", out);
        else if (c == '\r')
            fputs("\\r", out);
        else if (c == '\b')
            fputs("\\b", out);
        else if (c == '\f')
            fputs("\\f", out);
        else if (c < 0x20 || c == 0x7F)
            fprintf(out, "\\u%04x", c);
        else
            fputc(c, out);
        i++;
    }
    fputc('"', out);
}

// The comma and the key before a member.
static void member(struct json_writer *w, const char *key)
{
    if (w->has_members[w->depth])
        fputc(',', w->out);
    // The flag belongs to the enclosing level, so it still calls for a comma once a nested
    // container has been closed.
    w->has_members[w->depth] = 1;
    if (key != NULL) {
        dare_json_write_string(w->out, key, strlen(key));
        fputc(':', w->out);
    }
}

static void open_container(struct json_writer *w, const char *key, char opener)
{
    // Must run before depth changes, because the comma before the opener is judged by the parent's
    // members.
    member(w, key);
    fputc(opener, w->out);
    if (w->depth + 1 < JSON_MAX_DEPTH)
        w->depth++;
    // An earlier sibling may have left this slot set; in [{"a":1},{"b":2}] the second object would
    // otherwise start with a comma.
    w->has_members[w->depth] = 0;
}

void dare_json_begin(struct json_writer *w, FILE *out)
{
    memset(w, 0, sizeof(*w));
    w->out = out;
    fputc('{', out);
}

void dare_json_end(struct json_writer *w)
{
    fputs("}\n", w->out);
}

void dare_json_object(struct json_writer *w, const char *key)
{
    open_container(w, key, '{');
}

void dare_json_array(struct json_writer *w, const char *key)
{
    open_container(w, key, '[');
}

// The closer is not compared with the opener, so the caller has to pass the matching bracket.
void dare_json_close(struct json_writer *w, char closer)
{
    fputc(closer, w->out);
    if (w->depth > 0)
        w->depth--;
}

void dare_json_string_n(struct json_writer *w, const char *key, const char *value, size_t len)
{
    member(w, key);
    dare_json_write_string(w->out, value, len);
}

void dare_json_string(struct json_writer *w, const char *key, const char *value)
{
    dare_json_string_n(w, key, value, strlen(value));
}

void dare_json_string_or_null(struct json_writer *w, const char *key, const char *value)
{
    if (value == NULL)
        dare_json_null(w, key);
    else
        dare_json_string(w, key, value);
}

void dare_json_int(struct json_writer *w, const char *key, long long value)
{
    member(w, key);
    fprintf(w->out, "%lld", value);
}

void dare_json_bool(struct json_writer *w, const char *key, int value)
{
    member(w, key);
    fputs(value ? "true" : "false", w->out);
}

void dare_json_null(struct json_writer *w, const char *key)
{
    member(w, key);
    fputs("null", w->out);
}
