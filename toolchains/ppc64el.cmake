# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# Debian's ppc64el architecture.
set(debian_architecture ppc64el)
set(debian_triplet powerpc64le-linux-gnu)
set(debian_processor ppc64le)
set(debian_qemu qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
