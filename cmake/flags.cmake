# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# A packager's or a user's flags own hardening, optimisation, debugging and
# path mapping. Given none, the build hardens itself as dpkg-buildflags
# would and optimises as a release. The flags are those of the first
# configure, kept in the cache as CMake keeps CMAKE_CXX_FLAGS.
# CMake takes CXXFLAGS and LDFLAGS from the environment but not CPPFLAGS,
# which is taken here; flags that CXXFLAGS already carries, as debhelper's
# does, are not added twice.
set(PERCENT_FILTER_CPPFLAGS "$ENV{CPPFLAGS}" CACHE STRING
    "Preprocessor flags, from CPPFLAGS at the first configure")
if(PERCENT_FILTER_CPPFLAGS OR CMAKE_CXX_FLAGS OR CMAKE_EXE_LINKER_FLAGS)
    set(hardening_default OFF)
else()
    set(hardening_default ON)
    if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
        set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
    endif()
endif()
option(PERCENT_FILTER_HARDENING
    "Add the hardening and path-mapping flags of a Debian package (on unless flags are given)"
    ${hardening_default})
separate_arguments(preprocessor_flags UNIX_COMMAND "${PERCENT_FILTER_CPPFLAGS}")
separate_arguments(compiler_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
foreach(flag IN LISTS preprocessor_flags)
    if(NOT flag IN_LIST compiler_flags)
        add_compile_options(${flag})
    endif()
endforeach()

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

if(PERCENT_FILTER_SANITIZE)
    set(sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all
        -fno-omit-frame-pointer)
    add_compile_options(${sanitizer_flags})
    # g++ warns falsely of maybe-uninitialized values in instrumented
    # library templates (std::regex, std::function).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        add_compile_options(-Wno-maybe-uninitialized)
    endif()
    add_link_options(${sanitizer_flags})
endif()

if(PERCENT_FILTER_COVERAGE)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "PERCENT_FILTER_COVERAGE needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
    endif()
    # Counter relocation lets the profile runtime keep its counts in a
    # mapped file as they change (continuous mode, %c in LLVM_PROFILE_FILE),
    # so that a filter ended by a signal keeps its profile.
    add_compile_options(-fprofile-instr-generate -fcoverage-mapping
        "SHELL:-mllvm -runtime-counter-relocation")
    add_link_options(-fprofile-instr-generate)
endif()

add_library(percent_filter_warnings INTERFACE)
target_compile_options(percent_filter_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wconversion -Wshadow)

# The hardening that Debian's dpkg-buildflags gives every package, and no
# build paths in what is built.
add_library(percent_filter_hardening INTERFACE)
if(PERCENT_FILTER_HARDENING)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    include(CheckPIESupported)
    check_pie_supported()
    target_compile_options(percent_filter_hardening INTERFACE
        -fstack-protector-strong -Wformat -Werror=format-security
        -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
    if(NOT PERCENT_FILTER_SANITIZE)
        # Fortified functions need optimisation, and AddressSanitizer checks
        # the same calls its own way.
        target_compile_options(percent_filter_hardening INTERFACE
            "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    endif()
    target_link_options(percent_filter_hardening INTERFACE LINKER:-z,relro LINKER:-z,now)
endif()

# The program uses nothing of the C++ runtime: built without exceptions and
# run-time type information it refers to no symbol of it, and linked as
# needed it leaves the runtime, whose start-up reserves an exception pool on
# the heap, out of the process, so that it makes no heap allocation at all.
add_library(percent_filter_program_options INTERFACE)
target_compile_options(percent_filter_program_options INTERFACE -fno-exceptions -fno-rtti)
target_link_options(percent_filter_program_options INTERFACE LINKER:--as-needed)
