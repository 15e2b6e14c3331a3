# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC
# shellcheck shell=bash
#
# The shell functions that the scripts and CI share. Sourced, not run:
#   . "$(dirname "$0")/../scripts/lib.sh"

# Runs a command as root: as it stands for root, through sudo for a user who
# has it; fails, saying so, for one who has not.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        echo "$0: $1 needs root: run this as root, or install sudo" >&2
        return 1
    fi
}

# True if package $1 (NAME or NAME:ARCH) is installed. A name without an
# architecture means this machine's, or all; several architectures of one
# library may be installed side by side.
installed() {
    local accepted
    case $1 in
    *:*) accepted="installed ${1#*:}" ;;
    *) accepted="installed ($(dpkg --print-architecture)|all)" ;;
    esac
    dpkg-query -W -f='${db:Status-Status} ${Architecture}\n' "${1%:*}" 2>/dev/null |
        grep -qxE "$accepted"
}

# True if the Debian release has architecture $1, by apt's lists.
release_has() {
    sed -n 's/^Architectures: //p' /var/lib/apt/lists/*_debian_dists_*_InRelease 2>/dev/null |
        tr ' ' '\n' | grep -qx "$1"
}

# One fact of the release, version, date or epoch (its date's midnight UTC
# in seconds), as cmake/release.cmake, where they are written, prints it.
release_fact() {
    cmake -P "$(dirname "${BASH_SOURCE[0]}")/../cmake/release.cmake" | sed -n "s/^$1=//p"
}

# Fails, showing where, if a C++ source that git tracks is not formatted as
# .clang-format says, by the clang-format on PATH.
check_formatting() {
    git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
}

# Runs a command, printing only its last three lines, or all of it if it
# fails. With --log FILE first, its output is kept in FILE.
summary() {
    local log keep=
    if [ "$1" = --log ]; then
        keep=$2
        shift 2
    fi
    log=${keep:-$(mktemp)}
    if "$@" >"$log" 2>&1; then
        tail -n 3 "$log"
        [ -n "$keep" ] || rm -f "$log"
    else
        cat "$log"
        [ -n "$keep" ] || rm -f "$log"
        return 1
    fi
}

# What every run of the suite passes ctest: the output of a failing test,
# and the results as JUnit in the build folder's junit.xml, where
# skip_reasons reads them. It runs on as many cores as CTEST_PARALLEL_LEVEL
# says, which use_all_cores sets.
# shellcheck disable=SC2034 # for the scripts that source this
ctest_options=(--output-on-failure --output-junit junit.xml)

# Lets every ctest that follows run on all cores.
use_all_cores() {
    CTEST_PARALLEL_LEVEL=$(nproc)
    export CTEST_PARALLEL_LEVEL
}

# The reasons that the tests which ctest skipped in its last run with
# ctest_options in build folder $1 gave, each with how many gave it. A test
# is skipped where its JUnit status is "notrun"; its reason is the line that
# follows GoogleTest's "Skipped" in its output, or the last line of its
# output (as a script that exits with the skip status writes it).
skip_reasons() {
    awk '
        /<testcase / { skipped = /status="notrun"/; reason = ""; last = ""; next_line = 0; next }
        /<\/testcase>/ { if (skipped) print (reason != "" ? reason : last); skipped = 0; next }
        !skipped { next }
        { gsub(/<\/?system-out>|^[ \t]+/, "") }
        next_line { reason = $0; next_line = 0 }
        /: Skipped$/ { next_line = 1; next }
        /^<skipped / || $0 == "" { next }
        { last = $0 }' "$1/junit.xml" |
        sed 's/&lt;/</g; s/&gt;/>/g; s/&quot;/"/g; s/&apos;/'"'"'/g; s/&amp;/\&/g' | sort | uniq -c
}

# Fails, naming them, if any test that ctest ran last in build folder $1
# was skipped; with a pattern $2, if any was skipped for a reason that does
# not match it.
no_skips() {
    local reasons
    [ -s "$1/junit.xml" ] || {
        echo "no results of ctest in $1/junit.xml"
        return 1
    }
    reasons=$(skip_reasons "$1")
    if [ -n "$reasons" ] && grep -vqE "^ *[0-9]+ (${2:-\$^})" <<<"$reasons"; then
        echo "tests were skipped in $1:"
        echo "$reasons"
        return 1
    fi
    [ -z "$reasons" ] || { echo "skipped as expected in $1:"; echo "$reasons"; }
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

# Makes the Debian package for architecture $1 in build folder $2, checks it
# with lintian, and, from a clean work tree, against one made from a fresh
# clone under an ordinary user's umask with the same CMake settings, the
# rest of the arguments.
package_and_compare() {
    local arch=$1 build=$2 package clone
    shift 2
    echo "== $arch: the Debian package"
    # dpkg-shlibdeps looks up the libraries of the package's architecture.
    (cd "$build" && DEB_HOST_ARCH=$arch cpack -G DEB >/dev/null)
    package=$(echo "$build"/percent-filter_*_"$arch".deb)
    echo "$package"
    dpkg-deb -f "$package" Package Version Architecture Depends
    lintian_clean "$package"
    if git diff --quiet HEAD && [ -z "$(git status --porcelain --untracked-files=no)" ]; then
        clone=$(mktemp -d)
        # shellcheck disable=SC2064 # the clone's name, now
        trap "rm -rf '$clone'" EXIT
        git clone -q . "$clone"
        # Under an ordinary user's umask, which must not reach the package.
        DEB_HOST_ARCH=$arch CPACK_GENERATORS=DEB packages_from "$clone" "$clone/build" 0002 \
            "$@"
        same_bytes "$package" "$clone"/build/percent-filter_*_"$arch".deb
    else
        echo "the work tree has changes: no second package from a clone to compare"
    fi
}
