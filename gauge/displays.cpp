// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// Whether a display can start here: its program found, and the terminal or
// the graphical session it needs there and reached.

#include "displays.h"
#include "percent_gauge.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// True if a stream socket at `address` takes a connection.
static bool connects(const sockaddr *address, socklen_t length)
{
    // The socket is opened and closed again without a byte sent: success shows that something
    // listens there, not that it would accept a display client. The address family comes from the
    // caller's sockaddr, so one function serves Unix, IPv4 and IPv6 addresses.
    int fd = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool connected = connect(fd, address, length) == 0;
    close(fd);
    return connected;
}

// Tries a Unix socket by file path or, on Linux, by abstract name, which is marked by a leading
// NUL and exists in no folder.
static bool unix_socket_connects(const char *path, bool abstract)
{
    // Zeroing the address supplies both the NUL that ends a file path and the one that starts an
    // abstract name; memcpy writes neither.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    size_t length = strlen(path);
    size_t offset = abstract ? 1 : 0;
    // A path that fills sun_path would leave no room for its NUL, so it counts as not reached
    // instead of being cut to another name.
    if (length + offset >= sizeof address.sun_path)
        return false;
    memcpy(address.sun_path + offset, path, length);
    // The length of an abstract name is part of the name, so no trailing NUL may be counted. For
    // "/tmp/.X11-unix/X0", 17 bytes, both forms come to offsetof + 18: one NUL before it, or one
    // after.
    return connects(reinterpret_cast<sockaddr *>(&address),
                    static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + length +
                                           (abstract ? 0 : 1)));
}

// True if the X display that DISPLAY names takes a connection: a local one
// on its socket, a numeric address or localhost on its port. A display on
// another host by name is taken as reached: asking a name server here would
// wait on the network.
static bool x_display_reached(const char *display)
{
    // The last colon splits host from number, so an IPv6 host keeps its own: "::1:0" gives host
    // "::1" and display 0.
    const char *colon = strrchr(display, ':');
    if (colon == nullptr || colon[1] < '0' || colon[1] > '9')
        return false;
    // strtol stops at the dot before a screen number: "localhost:10.0" gives 10, and so port 6010
    // below.
    long number = strtol(colon + 1, nullptr, 10);
    // Display n listens on TCP port 6000 + n, and 6000 + 59535 is 65535, the last port; the cast
    // to uint16_t below relies on this limit.
    if (number > 59535)
        return false;
    size_t host_length = static_cast<size_t>(colon - display);
    char host[256];
    if (host_length >= sizeof host)
        return false;
    memcpy(host, display, host_length);
    host[host_length] = '\0';
    if (host_length == 0 || strcmp(host, "unix") == 0) {
        char path[64];
        (void)snprintf(path, sizeof path, "/tmp/.X11-unix/X%ld", number);
        // The abstract socket is tried first, then the file, as a server may listen on just one of
        // them.
        return unix_socket_connects(path, true) || unix_socket_connects(path, false);
    }
    // The whole value is the socket's path here, colon and number included.
    if (host[0] == '/')
        return unix_socket_connects(display, false);
    uint16_t port = static_cast<uint16_t>(6000 + number);
    sockaddr_in in4{};
    in4.sin_family = AF_INET;
    in4.sin_port = htons(port);
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    if (strcmp(host, "localhost") == 0) {
        in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        in6.sin6_addr = in6addr_loopback;
        // A server may listen on one loopback address alone, so IPv6 is tried where IPv4 refuses.
        return connects(reinterpret_cast<sockaddr *>(&in4), sizeof in4) ||
               connects(reinterpret_cast<sockaddr *>(&in6), sizeof in6);
    }
    if (inet_pton(AF_INET, host, &in4.sin_addr) == 1)
        return connects(reinterpret_cast<sockaddr *>(&in4), sizeof in4);
    char bare[256];
    size_t bare_length = host_length;
    const char *start = host;
    // Brackets around an IPv6 address are dropped, as inet_pton does not take them: "[::1]" has 5
    // bytes and leaves the 3 of "::1". The two brackets differ, so a match means at least two
    // bytes and the subtraction cannot wrap.
    if (host[0] == '[' && host[host_length - 1] == ']') {
        start = host + 1;
        bare_length = host_length - 2;
    }
    memcpy(bare, start, bare_length);
    bare[bare_length] = '\0';
    if (inet_pton(AF_INET6, bare, &in6.sin6_addr) == 1)
        return connects(reinterpret_cast<sockaddr *>(&in6), sizeof in6);
    return true;
}

static bool wayland_reached(const char *name)
{
    if (name[0] == '/')
        return unix_socket_connects(name, false);
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0')
        return false;
    // With a buffer the size of sun_path, a path that snprintf has to cut could not have been a
    // socket's address either.
    char path[sizeof(sockaddr_un::sun_path)];
    int written = snprintf(path, sizeof path, "%s/%s", runtime, name);
    return written > 0 && static_cast<size_t>(written) < sizeof path &&
           unix_socket_connects(path, false);
}

// The value of a variable, or nothing where it is unset or empty.
static const char *variable_value(const char *variable)
{
    const char *value = getenv(variable);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// Always returns -1, so that a caller can give its reason and fail in one statement; `why` brings
// its own leading space.
static int refuse(display_check *check, const char *name, const char *why)
{
    (void)snprintf(check->reason, sizeof check->reason, "%s%s", name, why);
    return -1;
}

// A search for a terminal's terminfo entry: its name, where the entry is
// read to, and the errno of an entry that is there but could not be read,
// or 0.
struct entry_search {
    const char *name;
    char *entry;
    size_t capacity;
    int error;
};

// Reads an open entry whole, up to its capacity: its length.
static size_t read_whole(int fd, entry_search *search)
{
    size_t length = 0;
    while (length < search->capacity) {
        ssize_t count = read(fd, search->entry + length, search->capacity - length);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            search->error = errno;
        if (count <= 0)
            break;
        length += static_cast<size_t>(count);
    }
    return length;
}

// Reads the entry from `folder`: its length, or 0 where there is none.
static size_t read_entry(const char *folder, entry_search *search)
{
    const char *name = search->name;
    char path[path_capacity];
    // An entry is filed under its first letter, or that letter in hex.
    const char *forms[] = {"%s/%c/%s", "%s/%02x/%s"};
    for (const char *form : forms) {
        int written =
            form == forms[0]
                ? snprintf(path, sizeof path, form, folder, name[0], name)
                : snprintf(path, sizeof path, form, folder,
                           static_cast<unsigned>(static_cast<unsigned char>(name[0])), name);
        if (written < 0 || static_cast<size_t>(written) >= sizeof path)
            continue;
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (errno != ENOENT && errno != ENOTDIR && errno != EACCES && errno != ELOOP &&
                errno != ENAMETOOLONG)
                search->error = errno;
            continue;
        }
        size_t length = read_whole(fd, search);
        close(fd);
        if (length > 0)
            return length;
    }
    return 0;
}

// A compiled terminfo entry's string capabilities: where their offsets
// begin, how many there are, and where their table begins.
struct entry_strings {
    const unsigned char *entry;
    size_t length;
    size_t offsets;
    size_t count;
    size_t table;
};

// Finds an entry's strings: false where it is not a compiled entry.
static bool strings_of(const unsigned char *entry, size_t length, entry_strings *strings)
{
    constexpr size_t header = 12;
    if (length < header)
        return false;
    auto word = [&](size_t at) { return static_cast<size_t>(entry[at] | (entry[at + 1] << 8)); };
    // The legacy form's numbers are of two bytes, the extended one's of four.
    size_t number_size = 0;
    if (word(0) == 0432)
        number_size = 2;
    else if (word(0) == 01036)
        number_size = 4;
    if (number_size == 0)
        return false;
    size_t at = header + word(2) + word(4);
    at += at % 2;
    at += word(6) * number_size;
    *strings = {entry, length, at, word(8), at + (word(8) * 2)};
    return true;
}

// The string capability `index` of an entry, or nothing where it is absent,
// whose offset has its top bit set.
static const char *string_capability(const entry_strings &strings, size_t index)
{
    size_t offset = strings.offsets + (index * 2);
    if (index >= strings.count || offset + 1 >= strings.length ||
        (strings.entry[offset + 1] & 0x80) != 0)
        return nullptr;
    size_t at = strings.table + strings.entry[offset] + (size_t{strings.entry[offset + 1]} << 8);
    if (at >= strings.length)
        return nullptr;
    const auto *text = reinterpret_cast<const char *>(strings.entry + at);
    return memchr(text, '\0', strings.length - at) != nullptr ? text : nullptr;
}

// The capabilities that the gauge reads, by their index among the strings.
enum terminfo_string : uint8_t {
    clear_screen = 5,
    cursor_address = 10,
    cursor_normal = 16,
    exit_attribute_mode = 39,
    exit_ca_mode = 40,
};

// True where a compiled terminfo entry can clear the screen and move the
// cursor, as a display drawn on the terminal needs.
static bool entry_draws(const unsigned char *entry, size_t length)
{
    entry_strings strings{};
    return strings_of(entry, length, &strings) &&
           string_capability(strings, clear_screen) != nullptr &&
           string_capability(strings, cursor_address) != nullptr;
}

// Reads the entry from `folder` where it draws: its length, or 0.
static size_t drawing_entry(const char *folder, entry_search *search)
{
    size_t length = read_entry(folder, search);
    return length > 0 && entry_draws(reinterpret_cast<unsigned char *>(search->entry), length)
               ? length
               : 0;
}

// The same from the first of a colon-separated list of folders that has one.
static size_t entry_from_list(const char *folders, entry_search *search)
{
    for (const char *folder = folders;; folder++) {
        const char *end = strchrnul(folder, ':');
        char one[path_capacity];
        int written = snprintf(one, sizeof one, "%.*s", static_cast<int>(end - folder), folder);
        size_t length = written > 0 && static_cast<size_t>(written) < sizeof one
                            ? drawing_entry(one, search)
                            : 0;
        if (length > 0 || *end == '\0')
            return length;
        folder = end;
    }
}

// Reads the entry that draws from the folders where terminfo looks for one:
// its length, or 0.
static size_t terminal_entry(entry_search *search)
{
    const char *name = search->name;
    if (strchr(name, '/') != nullptr || strcmp(name, "..") == 0 || strcmp(name, ".") == 0)
        return 0;
    // As the terminal libraries look: TERMINFO first, then the others.
    size_t length = 0;
    if (const char *own = variable_value("TERMINFO"))
        length = drawing_entry(own, search);
    const char *home = variable_value("HOME");
    if (length == 0 && home != nullptr) {
        char folder[path_capacity];
        int written = snprintf(folder, sizeof folder, "%s/.terminfo", home);
        if (written > 0 && static_cast<size_t>(written) < sizeof folder)
            length = drawing_entry(folder, search);
    }
    const char *dirs = variable_value("TERMINFO_DIRS");
    if (length == 0 && dirs != nullptr)
        length = entry_from_list(dirs, search);
    if (length == 0)
        length = entry_from_list(
            "/etc/terminfo:/lib/terminfo:/usr/share/terminfo:/usr/lib/terminfo", search);
    return length;
}

// 0 where the terminal's entry draws; otherwise the errno of an entry that
// could not be read, or -1.
static int terminal_draws(const char *name)
{
    char entry[32768];
    entry_search search{name, entry, sizeof entry, 0};
    if (terminal_entry(&search) > 0)
        return 0;
    return search.error != 0 ? search.error : -1;
}

size_t screen_back(char *out, size_t capacity)
{
    const char *name = variable_value("TERM");
    char entry[32768];
    entry_strings strings{};
    entry_search search{name, entry, sizeof entry, 0};
    size_t length = name != nullptr ? terminal_entry(&search) : 0;
    if (length == 0 || !strings_of(reinterpret_cast<unsigned char *>(entry), length, &strings))
        return 0;
    size_t at = 0;
    const terminfo_string back[] = {exit_attribute_mode, cursor_normal, exit_ca_mode};
    for (terminfo_string index : back) {
        const char *text = string_capability(strings, index);
        size_t size = text != nullptr ? strlen(text) : 0;
        if (text != nullptr && at + size < capacity) {
            memcpy(out + at, text, size + 1);
            at += size;
        }
    }
    return at;
}

// Whether a display that draws on the terminal can start there: 0, or -1
// with the reason.
static int terminal_can_start(const char *name, display_check *check)
{
    bool on_terminal = isatty(1) != 0;
    if (!on_terminal && errno != ENOTTY) {
        (void)snprintf(check->reason, sizeof check->reason,
                       "cannot tell whether standard output is a terminal: %s", strerror(errno));
        return -1;
    }
    if (!on_terminal)
        return refuse(check, name, " draws on a terminal, and standard output is none");
    const char *terminal = variable_value("TERM");
    if (terminal == nullptr)
        return refuse(check, name, " draws on a terminal, and TERM does not name it");
    int draws = terminal_draws(terminal);
    if (draws != 0) {
        char shown[256];
        quote_controls(terminal, shown, sizeof shown);
        if (draws > 0)
            (void)snprintf(check->reason, sizeof check->reason,
                           "cannot read the terminfo entry of the terminal TERM names (%s): %s",
                           shown, strerror(draws));
        else
            (void)snprintf(check->reason, sizeof check->reason,
                           "%s cannot draw on the terminal TERM names (%s): it has no terminfo "
                           "entry that clears the screen and moves the cursor",
                           name, shown);
        return -1;
    }
    return 0;
}

int display_can_start(display_kind display, display_check *check)
{
    const display_row *row = display_of(display);
    if (!row->runs_program)
        return 0;
    const char *name = row->name;
    if (int error = find_command(name, check->path)) {
        if (error == ENOENT)
            (void)snprintf(check->reason, sizeof check->reason,
                           "%s is not installed (install the package %s)", name, name);
        else
            (void)snprintf(check->reason, sizeof check->reason, "cannot look for %s: %s", name,
                           strerror(error));
        return -1;
    }
    if (row->needs == needs_terminal)
        return terminal_can_start(name, check);
    if (row->needs != needs_graphical_session)
        return 0;
    const char *x = variable_value("DISPLAY");
    const char *wayland = variable_value("WAYLAND_DISPLAY");
    if (x == nullptr && wayland == nullptr)
        return refuse(check, name,
                      " needs a graphical session, and neither DISPLAY nor WAYLAND_DISPLAY is set");
    if ((wayland != nullptr && wayland_reached(wayland)) || (x != nullptr && x_display_reached(x)))
        return 0;
    (void)snprintf(check->reason, sizeof check->reason,
                   "%s cannot reach the graphical session (DISPLAY %s, WAYLAND_DISPLAY %s)", name,
                   x != nullptr ? x : "unset", wayland != nullptr ? wayland : "unset");
    return -1;
}

display_kind default_display(display_check *check)
{
    // The rows are in the order of choice, and the last needs nothing.
    int display = 0;
    while (display + 1 < display_none &&
           display_can_start(static_cast<display_kind>(display), check) != 0)
        display++;
    return static_cast<display_kind>(display);
}
