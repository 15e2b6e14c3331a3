# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# Run by the board_tarball target of a musl build: writes NAME.tar.gz into
# the build folder, holding NAME/ with the stripped programs, their manual
# pages, LICENSE and NEWS, written as reproducible.cmake writes a tarball.
# Every file is stamped with SOURCE_DATE_EPOCH when it is set, and with
# EPOCH, the release date's, otherwise, so that every build of one release
# gives the same bytes, whatever the builder's umask.
#   cmake -DNAME=... -DPROGRAMS=A,B -DPAGES=A.1,B.1 -DSOURCE_DIR=... -DSTRIP=...
#         -DEPOCH=... -DOUTPUT_DIR=... -P board-tarball.cmake
include("${CMAKE_CURRENT_LIST_DIR}/reproducible.cmake")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(EPOCH $ENV{SOURCE_DATE_EPOCH})
endif()
set(folder "${OUTPUT_DIR}/board-tarball")
file(REMOVE_RECURSE "${folder}")
file(MAKE_DIRECTORY "${folder}/${NAME}")
string(REPLACE "," ";" programs "${PROGRAMS}")
string(REPLACE "," ";" pages "${PAGES}")
foreach(program IN LISTS programs)
    cmake_path(GET program FILENAME name)
    file(COPY_FILE "${program}" "${folder}/${NAME}/${name}")
    strip_program("${STRIP}" "${folder}/${NAME}/${name}")
endforeach()
foreach(page IN LISTS pages)
    cmake_path(GET page FILENAME name)
    file(COPY_FILE "${page}" "${folder}/${NAME}/${name}")
endforeach()
file(COPY_FILE "${SOURCE_DIR}/LICENSE" "${folder}/${NAME}/LICENSE")
file(COPY_FILE "${SOURCE_DIR}/NEWS" "${folder}/${NAME}/NEWS")
write_tarball("${folder}" "${NAME}" "${EPOCH}" "${OUTPUT_DIR}/${NAME}.tar.gz")
file(REMOVE_RECURSE "${folder}")
message(STATUS "${OUTPUT_DIR}/${NAME}.tar.gz")
