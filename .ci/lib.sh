# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC
# shellcheck shell=bash
#
# What every stage of CI shares, sourced first: strict errors, the top of the
# tree as the working folder, a work folder that goes when the stage ends,
# the functions of scripts/lib.sh, ctest on all cores, and the README's test
# command.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=scripts/lib.sh
. scripts/lib.sh
use_all_cores
unset SOURCE_DATE_EPOCH
work=$(mktemp -d)
# Commands that a stage adds, run when it ends, last added first.
at_exit=()
# shellcheck disable=SC2317 # run by the trap
finish_stage() {
    local i
    for ((i = ${#at_exit[@]} - 1; i >= 0; i--)); do
        eval "${at_exit[i]}" || true
    done
    rm -rf "$work"
}
trap finish_stage EXIT

# The README's test command, as the block marked for CI holds it. It ends
# in ctest, so that the stages can add ctest's options to it.
readme_test_command=$(marked_block README.md "CI runs the command of this block")
[[ $readme_test_command == *'&& ctest '* ]] || {
    echo "no marked test command ending in ctest in README.md"
    exit 1
}

# Configures and builds the folder of CMake preset $1: CMakePresets.json
# holds CI's settings.
ci_build() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$(nproc)" >/dev/null
}
