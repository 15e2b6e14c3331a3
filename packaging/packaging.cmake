# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# The Debian and RPM packages, made by CPack from the install tree:
#   cd build && cpack -G DEB && cpack -G RPM

set(PERCENT_FILTER_PACKAGE_MAINTAINER
    "percent-filter maintainers <maintainers@percent-filter.invalid>"
    CACHE STRING "Maintainer named in the Debian package")
set(PERCENT_FILTER_RPM_PACKAGER "${PERCENT_FILTER_PACKAGE_MAINTAINER}"
    CACHE STRING "Packager named in the RPM package")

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
# entry must be this version, of this release date.
file(READ ${PROJECT_SOURCE_DIR}/NEWS news)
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

# The Debian copyright file, in the machine-readable format, with the
# licence's text from LICENSE.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence_lines)
set(licence_text "")
set(in_permission FALSE)
foreach(line IN LISTS licence_lines)
    if(line MATCHES "^Copyright \\(c\\) (.*)$")
        set(copyright_holder "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^Permission to use")
        set(in_permission TRUE)
    endif()
    if(in_permission AND line STREQUAL "")
        string(APPEND licence_text "\n .")
    elseif(in_permission)
        string(APPEND licence_text "\n ${line}")
    endif()
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/packaging/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${PERCENT_FILTER_PACKAGE_MAINTAINER}

Files: *
Copyright: ${copyright_holder}
License: ISC

License: ISC${licence_text}
")

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "the percent-filter authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "percent-filter reads the status records that a producer keeps writing on its\n\
standard input, takes the percentage figure found at byte 16 of each read and\n\
writes it on as a fraction, at most twice a second, one line per sample such as\n\
[P 0.220000] for 22 percent, for programs that draw a progress display.")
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
set(CPACK_RPM_PACKAGE_GROUP "Applications/Text")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# The build-id links under /usr/lib/.build-id are folders that every package
# would share: leave them out.
# Its build time, build host and every file's time are the package's time
# stamp, so that every build of one release gives the same bytes.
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

# The release for boards: the static musl program, with its manual page,
# LICENSE and NEWS, as percent-filter-VERSION-linux-ARCH.tar.gz:
#   cmake --build build-musl --target board_tarball
if(PERCENT_FILTER_MUSL)
    if(debian_architecture)
        set(board_architecture ${debian_architecture})
    else()
        execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE board_architecture
            OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(NOT board_architecture)
            set(board_architecture ${CMAKE_SYSTEM_PROCESSOR})
        endif()
    endif()
    set(board_name ${PROJECT_NAME}-${PROJECT_VERSION}-linux-${board_architecture})
    add_custom_target(board_tarball
        COMMAND ${CMAKE_COMMAND} -DNAME=${board_name} -DPROGRAM=$<TARGET_FILE:percent-filter>
            -DPAGE=${PROJECT_BINARY_DIR}/man/percent-filter.1 -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DSTRIP=${CMAKE_STRIP} -DOUTPUT_DIR=${PROJECT_BINARY_DIR}
            -DEPOCH=${CPACK_PERCENT_FILTER_RELEASE_EPOCH}
            -P ${PROJECT_SOURCE_DIR}/packaging/board-tarball.cmake
        DEPENDS percent-filter
        VERBATIM)
endif()
