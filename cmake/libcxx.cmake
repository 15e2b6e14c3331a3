# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# Debian's GoogleTest and Google Benchmark are built for libstdc++. Against
# libc++ (-stdlib=libc++) the tests cannot link GoogleTest, and the benchmark
# loads both C++ runtimes and runs nothing: such a build stops here.
include(CheckCXXSymbolExists)
check_cxx_symbol_exists(_LIBCPP_VERSION version percent_filter_libcxx)
if(percent_filter_libcxx AND PERCENT_FILTER_BENCHMARKS)
    message(FATAL_ERROR "Google Benchmark as Debian installs it is built for libstdc++, not "
        "libc++: configure without -DPERCENT_FILTER_BENCHMARKS=ON")
endif()
if(percent_filter_libcxx AND PERCENT_FILTER_TESTS)
    if(NOT PERCENT_FILTER_GTEST_SOURCE)
        message(FATAL_ERROR "GoogleTest as Debian installs it is built for libstdc++, not libc++: "
            "build it here with -DPERCENT_FILTER_GTEST_SOURCE=/usr/src/googletest and CC=clang, "
            "or configure with -DBUILD_TESTING=OFF")
    elseif(NOT CMAKE_C_COMPILER MATCHES "clang" AND NOT "$ENV{CC}" MATCHES "clang")
        message(FATAL_ERROR "GoogleTest built here with libc++ needs clang as its C compiler "
            "too: configure with CC=clang")
    endif()
endif()
