# SPDX-License-Identifier: MIT
"""Compares what a command printed with the lines a doc shows for it,
elisions included (doc_blocks.Expected)."""
import functools
import re


def line_matches(expected, actual):
    if len(expected.parts) == 1:
        return expected.parts[0] == actual
    pattern = ".*".join(re.escape(part) for part in expected.parts)
    return re.fullmatch(pattern, actual, re.DOTALL) is not None


def first_difference(expected, actual):
    """None when the printed lines `actual` match `expected`; otherwise
    (i, j): the doc's line expected[i] (i == len(expected): the doc shows
    no more lines) is where the printed line actual[j] (j == len(actual):
    nothing more was printed) parts from it, at the furthest point any way
    of filling the elisions reached."""
    furthest = [(-1, -1)]

    @functools.lru_cache(maxsize=None)
    def matches(i, j):
        if i == len(expected):
            if j == len(actual):
                return True
            furthest[0] = max(furthest[0], (i, j))
            return False
        if expected[i].parts is None:
            return matches(i + 1, j) or (j < len(actual) and matches(i, j + 1))
        if j < len(actual) and line_matches(expected[i], actual[j]):
            return matches(i + 1, j + 1)
        furthest[0] = max(furthest[0], (i, j))
        return False

    return None if matches(0, 0) else furthest[0]
