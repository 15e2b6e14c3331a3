# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# Debian's armel architecture.
set(debian_architecture armel)
set(debian_triplet arm-linux-gnueabi)
set(debian_processor arm)
set(debian_qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
