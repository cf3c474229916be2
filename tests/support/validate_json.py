#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Validates JSON documents against a schema of docs/json-schema.

Usage: validate_json.py SCHEMA DOCUMENT...   (exit 0 when every document is valid)
The schemas refer to each other by file name; they are loaded from SCHEMA's
directory.
"""
import json
import pathlib
import sys
import warnings

import jsonschema

# Newer jsonschema releases deprecate RefResolver; Debian 12's has nothing else.
warnings.simplefilter("ignore", DeprecationWarning)


def main():
    schema_path = pathlib.Path(sys.argv[1])
    store = {}
    for path in schema_path.parent.glob("*.json"):
        loaded = json.loads(path.read_text())
        store[loaded["$id"]] = loaded
    schema = json.loads(schema_path.read_text())
    resolver = jsonschema.RefResolver(schema["$id"], schema, store=store)
    validator = jsonschema.Draft202012Validator(schema, resolver=resolver)
    failed = 0
    for name in sys.argv[2:]:
        document = json.loads(pathlib.Path(name).read_bytes())
        for error in validator.iter_errors(document):
            print(f"{name}: {'/'.join(map(str, error.absolute_path))}: {error.message}")
            failed = 1
    return failed


if __name__ == "__main__":
    sys.exit(main())
