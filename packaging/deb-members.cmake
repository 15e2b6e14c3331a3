# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# Run by CPack once it has made its packages. CPack gives the members of a
# Debian package's ar archive (debian-binary, control.tar.gz, data.tar.gz)
# the permissions that the builder's umask gave their files, so that a
# package made under umask 0002 differs from one made under 0022. The
# archive is written again in ar's deterministic mode: every member 0644,
# owned by root, dated 0, in the same order.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.deb$")
        continue()
    endif()
    set(folder "${package}.members")
    file(REMOVE_RECURSE "${folder}")
    file(MAKE_DIRECTORY "${folder}")
    execute_process(COMMAND "${CPACK_PERCENT_FILTER_AR}" t "${package}"
        OUTPUT_VARIABLE members OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" members "${members}")
    execute_process(COMMAND "${CPACK_PERCENT_FILTER_AR}" x "${package}"
        WORKING_DIRECTORY "${folder}" COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE "${package}")
    execute_process(COMMAND "${CPACK_PERCENT_FILTER_AR}" rcD "${package}" ${members}
        WORKING_DIRECTORY "${folder}" COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${folder}")
endforeach()
