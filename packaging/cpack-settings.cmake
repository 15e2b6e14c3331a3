# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# CPack's settings for the Debian and the RPM package, which stage.cmake,
# deb-members.cmake and cpack-config.cmake finish when CPack runs.

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "the percent-filter authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "percent-filter reads the status records that a producer keeps writing on its\n\
standard input, takes the percentage figure found at byte 16 of each read and\n\
writes it on as a fraction, at most twice a second, one line per sample such as\n\
[P 0.220000] for 22 percent, for programs that draw a progress display.\n\
percent-gauge runs a producer through it into a display (zenity, whiptail,\n\
dialog or a plain bar of its own) and ends the whole job when either end is\n\
done.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
# stage.cmake strips the program as Debian's tools strip it.
set(CPACK_STRIP_FILES OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/stage.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/deb-members.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack-config.cmake)
# What stage.cmake and cpack-config.cmake need to know.
set(CPACK_PERCENT_FILTER_STRIP "${CMAKE_STRIP}")
set(CPACK_PERCENT_FILTER_AR "${CMAKE_AR}")
set(CPACK_PERCENT_FILTER_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_PERCENT_FILTER_PACKAGING_DIR "${PROJECT_BINARY_DIR}/packaging")
set(CPACK_PERCENT_FILTER_RELEASE_EPOCH ${PERCENT_FILTER_RELEASE_EPOCH})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PERCENT_FILTER_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The package's dependencies, found by dpkg-shlibdeps unless given: a cross
# build without the architecture's C library installed names it itself.
set(PERCENT_FILTER_DEBIAN_DEPENDS "" CACHE STRING
    "The Debian package's Depends, in place of what dpkg-shlibdeps finds")
if(PERCENT_FILTER_DEBIAN_DEPENDS)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${PERCENT_FILTER_DEBIAN_DEPENDS}")
else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# A cross build's toolchain file names the Debian architecture it builds for.
if(debian_architecture)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${debian_architecture})
endif()

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE ISC)
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# The spec's definitions: the packager; no build-id links (the folders under
# /usr/lib/.build-id would be shared with every other package); and the
# package's time stamp as its build time and every file's time, so that
# every build of one release gives the same bytes.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${PERCENT_FILTER_RPM_PACKAGER}
%define _build_id_links none
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _buildhost reproducible")
set(CPACK_RPM_USER_FILELIST
    "%license /usr/share/licenses/${PROJECT_NAME}/LICENSE"
    "%doc /usr/share/doc/${PROJECT_NAME}/NEWS")
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1 /usr/share/licenses)

include(CPack)
