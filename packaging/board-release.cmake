# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# The release for boards: the static musl programs, with their manual pages,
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
        COMMAND ${CMAKE_COMMAND} -DNAME=${board_name}
            -DPROGRAMS=$<TARGET_FILE:percent-filter>,$<TARGET_FILE:percent-gauge>
            -DPAGES=${PROJECT_BINARY_DIR}/man/percent-filter.1,${PROJECT_BINARY_DIR}/man/percent-gauge.1
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DSTRIP=${CMAKE_STRIP} -DOUTPUT_DIR=${PROJECT_BINARY_DIR}
            -DEPOCH=${PERCENT_FILTER_RELEASE_EPOCH}
            -P ${PROJECT_SOURCE_DIR}/packaging/board-tarball.cmake
        DEPENDS percent-filter percent-gauge
        VERBATIM)
endif()
