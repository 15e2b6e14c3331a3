# SPDX-FileCopyrightText: 2026 the percent-filter authors
# SPDX-License-Identifier: ISC

# Writes packaging/copyright in the build folder: the Debian copyright file,
# made from LICENSE.

# In the machine-readable format, with the licence's text from LICENSE.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence_lines)
set(licence_text "")
set(in_permission FALSE)
foreach(line IN LISTS licence_lines)
    if(line MATCHES "^Copyright \\(c\\) (.*)$")
        set(copyright_holder "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^Permission to use")
        set(in_permission TRUE)
    endif()
    if(in_permission AND line STREQUAL "")
        string(APPEND licence_text "\n .")
    elseif(in_permission)
        string(APPEND licence_text "\n ${line}")
    endif()
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/packaging/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${PERCENT_FILTER_PACKAGE_MAINTAINER}

Files: *
Copyright: ${copyright_holder}
License: ISC

License: ISC${licence_text}
")
