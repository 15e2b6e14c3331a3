# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# The programs built against musl and linked as a static PIE, for boards,
# routers, initramfs images and small containers: musl as Debian's musl-dev
# installs it for the target (musl-dev:ARCH in a cross build), in
# /usr/include/TRIPLET and /usr/lib/TRIPLET, where TRIPLET is the target's
# multiarch name with musl in place of gnu (x86_64-linux-musl,
# arm-linux-musleabihf; mips64el-linux-musl for mips64el-linux-gnuabi64).
# The tests, the benchmarks and GoogleTest keep the system's C and C++
# libraries.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "PERCENT_FILTER_MUSL needs g++, whose specs point it at musl")
endif()
string(REGEX REPLACE "-linux-gnu(abi64)?" "-linux-musl" musl_default "${CMAKE_LIBRARY_ARCHITECTURE}")
set(PERCENT_FILTER_MUSL_TRIPLET "${musl_default}" CACHE STRING
    "musl's folder under /usr/include and /usr/lib, such as x86_64-linux-musl")
set(musl_include /usr/include/${PERCENT_FILTER_MUSL_TRIPLET})
set(musl_lib /usr/lib/${PERCENT_FILTER_MUSL_TRIPLET})
if(NOT EXISTS ${musl_lib}/rcrt1.o OR NOT EXISTS ${musl_include}/stdio.h)
    message(FATAL_ERROR "no musl in ${musl_lib} and ${musl_include}: install musl-dev "
        "(musl-dev:ARCH for another architecture), or set PERCENT_FILTER_MUSL_TRIPLET")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/musl.specs.in ${PROJECT_BINARY_DIR}/musl.specs @ONLY)

# A program built against musl: the sources of the object libraries it
# names, compiled with its own against musl's headers, rather than those
# libraries as built for the system's C library.
function(percent_filter_use_musl target)
    foreach(library ${ARGN})
        get_target_property(folder ${library} SOURCE_DIR)
        get_target_property(sources ${library} SOURCES)
        list(TRANSFORM sources PREPEND ${folder}/)
        target_sources(${target} PRIVATE ${sources})
        get_target_property(includes ${library} INCLUDE_DIRECTORIES)
        target_include_directories(${target} PRIVATE ${includes})
    endforeach()
    target_compile_options(${target} PRIVATE -specs=${PROJECT_BINARY_DIR}/musl.specs)
    target_link_options(${target} PRIVATE -specs=${PROJECT_BINARY_DIR}/musl.specs)
endfunction()
