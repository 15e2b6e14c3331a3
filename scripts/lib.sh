# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC
# shellcheck shell=bash
#
# The shell functions that the scripts and CI share. Sourced, not run:
#   . "$(dirname "$0")/../scripts/lib.sh"

# One fact of the release, version, date or epoch (its date's midnight UTC
# in seconds), as cmake/release.cmake, where they are written, prints it.
release_fact() {
    cmake -P "$(dirname "${BASH_SOURCE[0]}")/../cmake/release.cmake" | sed -n "s/^$1=//p"
}

# Runs a command, printing only its last three lines, or all of it if it
# fails.
summary() {
    local log
    log=$(mktemp)
    if "$@" >"$log" 2>&1; then
        tail -n 3 "$log"
        rm -f "$log"
    else
        cat "$log"
        rm -f "$log"
        return 1
    fi
}

# The reasons that the tests which ctest ran last in build folder $1 gave
# for skipping, each with how many gave it.
skip_reasons() {
    grep -h -A 1 ': Skipped$' "$1/Testing/Temporary/LastTest.log" | grep -vE ': Skipped$|^--$' |
        sort | uniq -c || true
}

# Fails, naming them, if any test that ctest ran last in build folder $1
# was skipped.
no_skips() {
    if [ -n "$(skip_reasons "$1")" ]; then
        echo "tests were skipped in $1:"
        skip_reasons "$1"
        return 1
    fi
}

# Fails, showing what lintian says, unless it has nothing at all to say of
# package $1.
lintian_clean() {
    local said
    said=$(lintian --pedantic --display-info --show-overrides "$1" 2> >(grep -v 'running with root privileges' >&2))
    if [ -n "$said" ]; then
        echo "$said"
        return 1
    fi
    echo "lintian: nothing to say of $1"
}

# Fails unless the files hold the same bytes; prints their sums.
same_bytes() {
    sha256sum "$@"
    local first=$1
    shift
    for other in "$@"; do
        cmp "$first" "$other"
    done
}

# The lines of the fenced block in file $1 that follows the line
# "<!-- $2 -->", without its fences.
marked_block() {
    awk -v mark="<!-- $2 -->" '
        $0 == mark { marked = 1; next }
        marked && /^```/ { if (inside) exit; inside = 1; next }
        inside { print }' "$1"
}

# Builds the project in source folder $1, in build folder $2, under umask $3,
# without its tests, with any further CMake settings, and makes the packages
# that CPACK_GENERATORS names there (DEB and RPM when it is unset).
packages_from() {
    local source=$1 folder=$2 mask=$3 generator
    shift 3
    (
        umask "$mask"
        cmake -S "$source" -B "$folder" "$@" -DBUILD_TESTING=OFF >/dev/null
        cmake --build "$folder" -j "$(nproc)" >/dev/null
        cd "$folder" || exit
        for generator in ${CPACK_GENERATORS:-DEB RPM}; do
            cpack -G "$generator" >/dev/null
        done
    )
}
