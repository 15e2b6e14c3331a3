# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# Debian's riscv64 architecture.
set(debian_architecture riscv64)
set(debian_triplet riscv64-linux-gnu)
set(debian_processor riscv64)
set(debian_qemu qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
