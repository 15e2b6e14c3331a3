# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# Run by CPack on its staging tree before it packs it: strips the program as
# Debian's dh_strip does, compresses the manual pages (gzip -9, no name or
# time stamp inside), and adds the documentation files that each package
# format carries.
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")

file(GLOB programs "${root}/bin/*")
foreach(program IN LISTS programs)
    execute_process(COMMAND "${CPACK_PERCENT_FILTER_STRIP}" --remove-section=.comment
        --remove-section=.note "${program}" COMMAND_ERROR_IS_FATAL ANY)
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
