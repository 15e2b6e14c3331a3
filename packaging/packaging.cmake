# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# The Debian and RPM packages, made by CPack from the install tree:
#   cd build && cpack -G DEB && cpack -G RPM

set(PERCENT_FILTER_PACKAGE_MAINTAINER
    "percent-filter maintainers <maintainers@percent-filter.invalid>"
    CACHE STRING "Maintainer named in the Debian package")
set(PERCENT_FILTER_RPM_PACKAGER "${PERCENT_FILTER_PACKAGE_MAINTAINER}"
    CACHE STRING "Packager named in the RPM package")

include(${CMAKE_CURRENT_LIST_DIR}/changelog.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/copyright.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/cpack-settings.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/board-release.cmake)
