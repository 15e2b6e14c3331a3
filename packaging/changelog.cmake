# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# Writes packaging/changelog in the build folder: the Debian changelog, made
# from NEWS.

# A date as Debian's changelog writes it, such as "Wed, 23 Dec 2026 00:00:00 +0000".
function(percent_filter_changelog_date date out)
    percent_filter_epoch_of(${date} seconds)
    set(saved "$ENV{SOURCE_DATE_EPOCH}")
    set(ENV{SOURCE_DATE_EPOCH} ${seconds})
    string(TIMESTAMP stamp "%a, %d %b %Y %H:%M:%S +0000" UTC)
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
    if(saved STREQUAL "")
        unset(ENV{SOURCE_DATE_EPOCH})
    endif()
    set(${out} "${stamp}" PARENT_SCOPE)
endfunction()

# The Debian changelog, one entry for each release in NEWS, whose newest
# entry must be this version, of this release date. An entry at the top
# headed "percent-filter X.Y.Z (unreleased)" gathers what the next release
# will hold, and is left out until then.
file(READ ${PROJECT_SOURCE_DIR}/NEWS news)
if(news MATCHES "^percent-filter [^ \n]+ \\(unreleased\\)\n")
    string(FIND "${news}" "\npercent-filter " next)
    if(next EQUAL -1)
        message(FATAL_ERROR "NEWS holds no release beside its unreleased entry")
    endif()
    math(EXPR next "${next} + 1")
    string(SUBSTRING "${news}" ${next} -1 news)
endif()
set(changelog "")
set(newest TRUE)
while(news MATCHES "^percent-filter ([^ \n]+) \\(([0-9-]+)\\)\n+(.*)$")
    set(version ${CMAKE_MATCH_1})
    set(date ${CMAKE_MATCH_2})
    set(news "${CMAKE_MATCH_3}")
    if(newest AND NOT (version STREQUAL PROJECT_VERSION AND date STREQUAL PERCENT_FILTER_RELEASE_DATE))
        message(FATAL_ERROR "NEWS begins with ${version} of ${date}, not with "
            "${PROJECT_VERSION} of ${PERCENT_FILTER_RELEASE_DATE}")
    endif()
    set(newest FALSE)
    string(FIND "${news}" "\npercent-filter " next)
    if(next EQUAL -1)
        set(body "${news}")
        set(news "")
    else()
        string(SUBSTRING "${news}" 0 ${next} body)
        math(EXPR next "${next} + 1")
        string(SUBSTRING "${news}" ${next} -1 news)
    endif()
    string(STRIP "${body}" body)
    percent_filter_changelog_date(${date} stamp)
    string(APPEND changelog "percent-filter (${version}) unstable; urgency=medium\n\n  ${body}\n\n"
        " -- ${PERCENT_FILTER_PACKAGE_MAINTAINER}  ${stamp}\n\n")
endwhile()
if(newest)
    message(FATAL_ERROR "NEWS holds no release")
endif()
string(STRIP "${changelog}" changelog)
file(WRITE ${PROJECT_BINARY_DIR}/packaging/changelog "${changelog}\n")
