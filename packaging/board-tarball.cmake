# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# Run by the board_tarball target of a musl build: writes NAME.tar.gz into
# the build folder, holding NAME/ with the stripped program, its manual page,
# LICENSE and NEWS. Every file is stamped with SOURCE_DATE_EPOCH when it is
# set, and with EPOCH, the release date's, otherwise; owned by root and
# writable by its owner alone, in name order, so that every build of one
# release gives the same bytes, whatever the builder's umask.
#   cmake -DNAME=... -DPROGRAM=... -DPAGE=... -DSOURCE_DIR=... -DSTRIP=...
#         -DEPOCH=... -DOUTPUT_DIR=... -P board-tarball.cmake
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(EPOCH $ENV{SOURCE_DATE_EPOCH})
endif()
set(folder "${OUTPUT_DIR}/board-tarball")
file(REMOVE_RECURSE "${folder}")
file(MAKE_DIRECTORY "${folder}/${NAME}")
file(COPY_FILE "${PROGRAM}" "${folder}/${NAME}/percent-filter")
execute_process(COMMAND "${STRIP}" --remove-section=.comment --remove-section=.note
    "${folder}/${NAME}/percent-filter" COMMAND_ERROR_IS_FATAL ANY)
file(COPY_FILE "${PAGE}" "${folder}/${NAME}/percent-filter.1")
file(COPY_FILE "${SOURCE_DIR}/LICENSE" "${folder}/${NAME}/LICENSE")
file(COPY_FILE "${SOURCE_DIR}/NEWS" "${folder}/${NAME}/NEWS")
execute_process(
    COMMAND tar --create --format=gnu --sort=name --mtime=@${EPOCH} --owner=0 --group=0
        --numeric-owner --mode=u+w,go-w,a+rX -C "${folder}" "${NAME}"
    COMMAND gzip -9n
    OUTPUT_FILE "${OUTPUT_DIR}/${NAME}.tar.gz"
    COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${folder}")
message(STATUS "${OUTPUT_DIR}/${NAME}.tar.gz")
