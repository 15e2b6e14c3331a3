# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# Run by CPack on its staging tree before it packs it: strips the programs as
# Debian's dh_strip does, compresses the manual pages (gzip -9, no name or
# time stamp inside), adds the documentation files that each package format
# carries, and gives every folder and file the permissions that Debian's
# dh_fixperms gives them, whatever the builder's umask.
include("${CMAKE_CURRENT_LIST_DIR}/reproducible.cmake")
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")

file(GLOB programs "${root}/bin/*")
foreach(program IN LISTS programs)
    strip_program("${CPACK_PERCENT_FILTER_STRIP}" "${program}")
endforeach()

file(GLOB pages "${root}/share/man/man[1-9]/*.[1-9]")
foreach(page IN LISTS pages)
    execute_process(COMMAND gzip -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

if(CPACK_GENERATOR STREQUAL "DEB")
    file(MAKE_DIRECTORY "${doc}")
    file(COPY_FILE "${CPACK_PERCENT_FILTER_PACKAGING_DIR}/copyright" "${doc}/copyright")
    execute_process(COMMAND gzip -9n -c "${CPACK_PERCENT_FILTER_PACKAGING_DIR}/changelog"
        OUTPUT_FILE "${doc}/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)
elseif(CPACK_GENERATOR STREQUAL "RPM")
    file(MAKE_DIRECTORY "${doc}" "${root}/share/licenses/${CPACK_PACKAGE_NAME}")
    file(COPY_FILE "${CPACK_PERCENT_FILTER_SOURCE_DIR}/NEWS" "${doc}/NEWS")
    file(COPY_FILE "${CPACK_PERCENT_FILTER_SOURCE_DIR}/LICENSE"
        "${root}/share/licenses/${CPACK_PACKAGE_NAME}/LICENSE")
endif()

# Folders, programs and the examples 0755, every other file 0644.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${entry}" OR entry MATCHES "/(bin|examples)/[^/]+$")
        file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
            GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
        file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
endforeach()
