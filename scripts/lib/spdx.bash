# SPDX-License-Identifier: MIT
# Sourced by scripts/check-spdx and scripts/add-spdx: which tracked files
# carry the licence line, and in which comment syntax.

spdx_line='SPDX-License-Identifier: MIT'

# spdx_comment FILE: prints the line comment that starts FILE's licence line,
# or nothing when FILE is not a source or script (documents, data, test
# expectations, seed corpora).
spdx_comment() {
    case "$1" in
        *.cpp | *.h | *.c | *.hpp) echo '//' ;;
        CMakeLists.txt | */CMakeLists.txt | *.cmake | *.py | *.sh | *.bash | *.yml | *.yaml | \
            *.service | *.timer | *.ini) echo '#' ;;
        *.* | */.*) ;;
        *) ! spdx_has_shebang "$1" || echo '#' ;;
    esac
}

# spdx_has_shebang FILE: whether FILE starts with `#!` (FILE may be binary).
spdx_has_shebang() {
    [ "$(head -c 2 "$1" | tr -d '\0')" = '#!' ]
}

# spdx_has_line FILE COMMENT: whether FILE's first line, or its second after
# a shebang, is the licence line.
spdx_has_line() {
    local first second
    { IFS= read -r first || true; IFS= read -r second || true; } <"$1"
    [ "$first" = "$2 $spdx_line" ] || { [[ $first == '#!'* ]] && [ "$second" = "$2 $spdx_line" ]; }
}
