# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# Debian's mips64el architecture.
set(debian_architecture mips64el)
set(debian_triplet mips64el-linux-gnuabi64)
set(debian_processor mips64)
set(debian_qemu qemu-mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
