# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# Debian's arm64 architecture.
set(debian_architecture arm64)
set(debian_triplet aarch64-linux-gnu)
set(debian_processor aarch64)
set(debian_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
