// SPDX-License-Identifier: MIT
// A small JSON writer onto a stdio stream: one document, built top to
// bottom, every string escaped (bytes that are not UTF-8 as \u00XX).
#ifndef COMMON_JSON_WRITER_H
#define COMMON_JSON_WRITER_H

#include <stddef.h>
#include <stdio.h>

#define JSON_MAX_DEPTH 8

struct json_writer {
    FILE *out;
    int depth;
    int has_members[JSON_MAX_DEPTH]; // a comma goes before the next member
};

// Starts the document's top-level object.
void dare_json_begin(struct json_writer *w, FILE *out);
// Ends the top-level object and the line.
void dare_json_end(struct json_writer *w);

// Members: key is the member name inside an object, NULL inside an array.
void dare_json_object(struct json_writer *w, const char *key);
void dare_json_array(struct json_writer *w, const char *key);
void dare_json_close(struct json_writer *w, char closer); // '}' or ']'
void dare_json_string(struct json_writer *w, const char *key, const char *value);
void dare_json_string_n(struct json_writer *w, const char *key, const char *value, size_t len);
void dare_json_string_or_null(struct json_writer *w, const char *key, const char *value);
void dare_json_int(struct json_writer *w, const char *key, long long value);
void dare_json_bool(struct json_writer *w, const char *key, int value);
void dare_json_null(struct json_writer *w, const char *key);

// Writes len bytes as a JSON string literal with its quotes.
void dare_json_write_string(FILE *out, const char *s, size_t len);

#endif
