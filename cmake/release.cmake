# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# The release: the one place its version and date are written, with the
# date's time stamp, midnight UTC, in seconds since 1970. CMakeLists.txt
# includes it; the scripts run it, and it prints the three for the shell:
#   eval "$(cmake -P cmake/release.cmake)"    # version=, date=, epoch=
set(PERCENT_FILTER_VERSION 1.1.0)
set(PERCENT_FILTER_RELEASE_DATE 2026-12-26)

# Seconds from 1970-01-01 to midnight UTC of an ISO 8601 date (YYYY-MM-DD).
function(percent_filter_epoch_of date out)
    if(NOT date MATCHES "^([0-9][0-9][0-9][0-9])-0?([1-9][0-9]?)-0?([1-9][0-9]?)$")
        message(FATAL_ERROR "not a date of the form YYYY-MM-DD: ${date}")
    endif()
    set(year ${CMAKE_MATCH_1})
    set(month ${CMAKE_MATCH_2})
    set(day ${CMAKE_MATCH_3})
    # Days from the civil calendar, counting the year from March on.
    if(month LESS_EQUAL 2)
        math(EXPR year "${year} - 1")
        math(EXPR month "${month} + 9")
    else()
        math(EXPR month "${month} - 3")
    endif()
    math(EXPR era "${year} / 400")
    math(EXPR year_of_era "${year} - ${era} * 400")
    math(EXPR day_of_year "(153 * ${month} + 2) / 5 + ${day} - 1")
    math(EXPR days "${era} * 146097 + ${year_of_era} * 365 + ${year_of_era} / 4 \
        - ${year_of_era} / 100 + ${day_of_year} - 719468")
    math(EXPR seconds "${days} * 86400")
    set(${out} ${seconds} PARENT_SCOPE)
endfunction()

percent_filter_epoch_of(${PERCENT_FILTER_RELEASE_DATE} PERCENT_FILTER_RELEASE_EPOCH)

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "version=${PERCENT_FILTER_VERSION}
date=${PERCENT_FILTER_RELEASE_DATE}
epoch=${PERCENT_FILTER_RELEASE_EPOCH}")
endif()
