# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# The two steps that the packages, the boards' tarball and the source
# tarball share in making the same bytes on every build: the functions that
# the packages' staging and the boards' tarball include, and, run as a
# script, the source tarball's writer:
#   cmake -DFOLDER=... -DNAME=... -DEPOCH=... -DOUTPUT=... -P reproducible.cmake

# Strips program FILE with STRIP as Debian's dh_strip does: the symbols, and
# the sections that name the compiler and the build.
function(strip_program strip file)
    execute_process(COMMAND "${strip}" --remove-section=.comment --remove-section=.note "${file}"
        COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# Writes OUTPUT, a gzipped tar of NAME/ in FOLDER: in name order, every
# entry stamped with EPOCH, owned by root, and writable by its owner alone
# but readable by all, whatever the umask its files were made under.
function(write_tarball folder name epoch output)
    execute_process(
        COMMAND tar --create --format=gnu --sort=name --mtime=@${epoch} --owner=0 --group=0
            --numeric-owner --mode=u+w,go-w,a+rX -C "${folder}" "${name}"
        COMMAND gzip -9n
        OUTPUT_FILE "${output}"
        COMMAND_ERROR_IS_FATAL ANY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    write_tarball("${FOLDER}" "${NAME}" "${EPOCH}" "${OUTPUT}")
endif()
