# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# Read by CPack when it runs. Every time stamp in a package is
# SOURCE_DATE_EPOCH when it is set, and midnight UTC of the release date
# otherwise, so that every build of one release gives the same bytes, from a
# clone or from the source tarball alike.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} ${CPACK_PERCENT_FILTER_RELEASE_EPOCH})
endif()
