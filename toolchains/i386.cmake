# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# Debian's i386 architecture.
set(debian_architecture i386)
set(debian_triplet i686-linux-gnu)
set(debian_processor i686)
# The one architecture whose multiarch folder is not named by the triplet.
set(debian_multiarch i386-linux-gnu)
set(debian_qemu "")
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
