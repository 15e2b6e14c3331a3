# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# Run by CPack on its staging tree: compresses the manual pages the way
# Debian packages carry them (gzip -9, no name or time stamp inside).
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/*/share/man/man[1-9]/*.[1-9]")
foreach(page IN LISTS pages)
    execute_process(COMMAND gzip -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
