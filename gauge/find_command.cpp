// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "find_command.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// 0 for a file that may be run, or the errno of what stops it.
static int runnable(const char *path)
{
    struct stat file;
    if (stat(path, &file) < 0)
        return errno == ENOENT || errno == ENOTDIR ? ENOENT : errno;
    if (S_ISDIR(file.st_mode))
        return EACCES;
    return access(path, X_OK) == 0 ? 0 : errno;
}

int find_command(const char *name, char *path)
{
    // No file has an empty name, as a shell says.
    if (*name == '\0')
        return ENOENT;
    if (strchr(name, '/') != nullptr) {
        int written = snprintf(path, path_capacity, "%s", name);
        if (written < 0 || static_cast<size_t>(written) >= path_capacity)
            return ENAMETOOLONG;
        return runnable(path);
    }
    const char *search = getenv("PATH");
    if (search == nullptr)
        search = "/usr/local/bin:/usr/bin:/bin";
    int found = ENOENT;
    for (const char *folder = search;; folder++) {
        const char *end = strchrnul(folder, ':');
        int length = static_cast<int>(end - folder);
        // An empty entry is the current folder.
        int written = snprintf(path, path_capacity, "%.*s%s/%s", length, folder,
                               length == 0 ? "." : "", name);
        if (written > 0 && static_cast<size_t>(written) < path_capacity) {
            // As a shell, it looks on past a file it may not run, and stops
            // at a look that failed.
            int error = runnable(path);
            if (error == 0 || (error != ENOENT && error != EACCES))
                return error;
            if (error == EACCES)
                found = error;
        }
        if (*end == '\0')
            break;
        folder = end;
    }
    return found;
}
