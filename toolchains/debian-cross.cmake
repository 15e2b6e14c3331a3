# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# A cross build with Debian's cross compilers, included by the file of each
# architecture in this folder once it has set:
#   debian_architecture the Debian architecture, such as arm64, which the
#                    Debian package carries
#   debian_triplet   the GNU triplet of the compilers, such as aarch64-linux-gnu
#   debian_processor CMAKE_SYSTEM_PROCESSOR, such as aarch64
#   debian_qemu      the qemu-user emulator, such as qemu-aarch64; empty where
#                    this machine runs the programs itself (i386 on amd64)
# and, where it is not the triplet, debian_multiarch, the folder under
# /usr/lib that holds the architecture's libraries.
# Libraries come from Debian's packages of the architecture (multiarch, as
# libgtest-dev:arm64 installs them); the C library and the C++ runtime that the programs
# run with are the cross compiler's, under /usr/TRIPLET.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${debian_processor})
set(CMAKE_C_COMPILER ${debian_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${debian_triplet}-g++)
if(NOT debian_multiarch)
    set(debian_multiarch ${debian_triplet})
endif()
set(CMAKE_LIBRARY_ARCHITECTURE ${debian_multiarch})
if(debian_qemu)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${debian_qemu} -L /usr/${debian_triplet})
endif()
