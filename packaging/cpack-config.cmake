# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# Read by CPack when it runs. Every time stamp in a package is
# SOURCE_DATE_EPOCH when it is set; otherwise the time of the last commit,
# or the release date outside a git checkout, so that two builds of one
# commit give the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch ${CPACK_PERCENT_FILTER_RELEASE_EPOCH})
    find_program(git_program git)
    if(git_program)
        execute_process(COMMAND "${git_program}" -C "${CPACK_PERCENT_FILTER_SOURCE_DIR}"
            log -1 --format=%ct
            OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
            RESULT_VARIABLE failed)
        if(NOT failed AND commit_time MATCHES "^[0-9]+$")
            set(epoch ${commit_time})
        endif()
    endif()
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
