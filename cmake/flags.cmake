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

# What every target of the project is built with: C++20 (not a dialect of
# it), the preprocessor flags, and the instrumentation of a sanitized or a
# coverage build.
add_library(percent_filter_build INTERFACE)
target_compile_features(percent_filter_build INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
separate_arguments(preprocessor_flags UNIX_COMMAND "${PERCENT_FILTER_CPPFLAGS}")
separate_arguments(compiler_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
foreach(flag IN LISTS preprocessor_flags)
    if(NOT flag IN_LIST compiler_flags)
        target_compile_options(percent_filter_build INTERFACE ${flag})
    endif()
endforeach()

if(PERCENT_FILTER_SANITIZE)
    set(sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all
        -fno-omit-frame-pointer)
    target_compile_options(percent_filter_build INTERFACE ${sanitizer_flags})
    # g++ warns falsely of maybe-uninitialized values in instrumented
    # library templates (std::regex, std::function).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(percent_filter_build INTERFACE -Wno-maybe-uninitialized)
    endif()
    target_link_options(percent_filter_build INTERFACE ${sanitizer_flags})
endif()

if(PERCENT_FILTER_COVERAGE)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "PERCENT_FILTER_COVERAGE needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
    endif()
    # Counter relocation lets the profile runtime keep its counts in a
    # mapped file as they change (continuous mode, %c in LLVM_PROFILE_FILE),
    # so that a filter ended by a signal keeps its profile.
    target_compile_options(percent_filter_build INTERFACE -fprofile-instr-generate
        -fcoverage-mapping "SHELL:-mllvm -runtime-counter-relocation")
    target_link_options(percent_filter_build INTERFACE -fprofile-instr-generate)
endif()

# Added to whatever flags a packager gives, as the sanitizers are.
if(PERCENT_FILTER_ANALYZER)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        message(FATAL_ERROR "PERCENT_FILTER_ANALYZER needs g++: configure with -DCMAKE_CXX_COMPILER=g++")
    endif()
    target_compile_options(percent_filter_build INTERFACE -fanalyzer)
endif()

add_library(percent_filter_warnings INTERFACE)
target_compile_options(percent_filter_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wconversion -Wshadow)

# The hardening that Debian's dpkg-buildflags gives every package, and no
# build paths in what is built.
add_library(percent_filter_hardening INTERFACE)
if(PERCENT_FILTER_HARDENING)
    # Its users are position-independent executables.
    include(CheckPIESupported)
    check_pie_supported()
    set_property(TARGET percent_filter_hardening PROPERTY INTERFACE_POSITION_INDEPENDENT_CODE ON)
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

# The flags that every program and its object libraries are built with.
add_library(percent_filter_program_flags INTERFACE)
target_link_libraries(percent_filter_program_flags INTERFACE
    percent_filter_build percent_filter_warnings percent_filter_hardening percent_filter_program_options)
