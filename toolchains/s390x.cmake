# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# Debian's s390x architecture.
set(debian_architecture s390x)
set(debian_triplet s390x-linux-gnu)
set(debian_processor s390x)
set(debian_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
