# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# Debian's armhf architecture.
set(debian_architecture armhf)
set(debian_triplet arm-linux-gnueabihf)
set(debian_processor arm)
set(debian_qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
