# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# A cross build with Debian's cross compilers, for the architecture named by
# PERCENT_FILTER_ARCHITECTURE, a line of the table in architectures beside
# this file:
#   cmake -S . -B build-arm64 --toolchain toolchains/debian-cross.cmake \
#       -DPERCENT_FILTER_ARCHITECTURE=arm64
# Libraries come from Debian's packages of the architecture (multiarch, as
# libgtest-dev:arm64 installs them); the C library and the C++ runtime that
# the programs run with are the cross compiler's, under /usr/TRIPLET, and
# they run under the table's qemu-user emulator unless this machine runs
# them itself.
set(PERCENT_FILTER_ARCHITECTURE "" CACHE STRING "The Debian architecture to build for")
# Checks that CMake compiles in a project of their own read this file too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PERCENT_FILTER_ARCHITECTURE)

file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/architectures rows REGEX "^[^#]")
foreach(row IN LISTS rows)
    string(REGEX REPLACE "[ \t]+" ";" fields "${row}")
    list(GET fields 0 name)
    if(name STREQUAL "architecture")
        set(columns ${fields})
    elseif(name STREQUAL PERCENT_FILTER_ARCHITECTURE)
        foreach(column IN LISTS columns)
            list(FIND columns ${column} index)
            list(GET fields ${index} value)
            if(value STREQUAL "-")
                set(value "")
            endif()
            set(debian_${column} "${value}")
        endforeach()
    endif()
endforeach()
if(NOT debian_triplet)
    message(FATAL_ERROR "no architecture \"${PERCENT_FILTER_ARCHITECTURE}\" in "
        "${CMAKE_CURRENT_LIST_DIR}/architectures: set PERCENT_FILTER_ARCHITECTURE to one of its")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${debian_processor})
set(CMAKE_C_COMPILER ${debian_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${debian_triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${debian_multiarch})
if(debian_emulator)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${debian_emulator} -L /usr/${debian_triplet})
endif()
