// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The bus's protocol, as far as one method call goes: the socket that the
// address names (unix:path= or unix:abstract=), the EXTERNAL
// authentication by the caller's uid, Hello, and one call of Notify,
// marshalled little-endian with the protocol's alignment; the answers are
// read until the call's own.

#include "notice.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

// A message being marshalled, in a fixed buffer.
struct message {
    unsigned char bytes[8192];
    size_t length;
    bool overflow;
};

void align(message *m, size_t to)
{
    while (m->length % to != 0 && m->length < sizeof m->bytes)
        m->bytes[m->length++] = 0;
}

void put(message *m, const void *bytes, size_t length)
{
    if (m->length + length > sizeof m->bytes) {
        m->overflow = true;
        return;
    }
    memcpy(m->bytes + m->length, bytes, length);
    m->length += length;
}

void put_byte(message *m, unsigned char byte)
{
    put(m, &byte, 1);
}

void put_uint32(message *m, uint32_t value)
{
    align(m, 4);
    const unsigned char bytes[] = {
        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    put(m, bytes, 4);
}

// A string or an object path: its length, its bytes and a NUL.
void put_string(message *m, const char *text)
{
    size_t length = strlen(text);
    put_uint32(m, static_cast<uint32_t>(length));
    put(m, text, length + 1);
}

void put_signature(message *m, const char *signature)
{
    put_byte(m, static_cast<unsigned char>(strlen(signature)));
    put(m, signature, strlen(signature) + 1);
}

// A header field: its code and a variant of one type.
void put_field(message *m, unsigned char code, const char *type, const char *value)
{
    align(m, 8);
    put_byte(m, code);
    put_signature(m, type);
    if (type[0] == 'g')
        put_signature(m, value);
    else
        put_string(m, value);
}

enum field_code : uint8_t {
    field_path = 1,
    field_interface = 2,
    field_member = 3,
    field_reply_serial = 5,
    field_destination = 6,
    field_signature = 8,
};

// A method call to `destination`, whose body `body` holds, signed
// `signature` ("" for none).
void make_call(message *m, uint32_t serial, const char *destination, const char *path,
               const char *interface, const char *member, const char *signature,
               const message *body)
{
    m->length = 0;
    m->overflow = body->overflow;
    const unsigned char start[] = {'l', 1, 0, 1};
    put(m, start, sizeof start);
    put_uint32(m, static_cast<uint32_t>(body->length));
    put_uint32(m, serial);
    size_t fields_at = m->length;
    put_uint32(m, 0);
    size_t fields_begin = m->length;
    put_field(m, field_path, "o", path);
    put_field(m, field_interface, "s", interface);
    put_field(m, field_member, "s", member);
    put_field(m, field_destination, "s", destination);
    if (*signature != '\0')
        put_field(m, field_signature, "g", signature);
    auto fields = static_cast<uint32_t>(m->length - fields_begin);
    for (int i = 0; i < 4; i++)
        m->bytes[fields_at + static_cast<size_t>(i)] =
            static_cast<unsigned char>(fields >> (8 * i));
    align(m, 8);
    put(m, body->bytes, body->length);
}

// CLOCK_MONOTONIC's time in milliseconds.
long long now_ms()
{
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return (static_cast<long long>(now.tv_sec) * 1000) + (now.tv_nsec / 1000000);
}

// The milliseconds left until `until`.
int left(long long until)
{
    long long at = now_ms();
    return until > at ? static_cast<int>(until - at) : 0;
}

// Sends all the bytes, or fails.
int send_all(int fd, const void *bytes, size_t length)
{
    const auto *at = static_cast<const unsigned char *>(bytes);
    while (length > 0) {
        ssize_t sent = send(fd, at, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return sent < 0 ? errno : EIO;
        at += sent;
        length -= static_cast<size_t>(sent);
    }
    return 0;
}

// The connection to the bus, and when the gauge stops waiting for it.
struct bus_link {
    int fd;
    long long until;
};

// Reads up to `capacity` bytes in time: how many, 0 at the end, or -1 with
// errno set.
ssize_t receive(const bus_link &link, void *bytes, size_t capacity)
{
    pollfd ready{link.fd, POLLIN, 0};
    int polled = poll(&ready, 1, left(link.until));
    if (polled == 0)
        errno = ETIMEDOUT;
    if (polled <= 0)
        return -1;
    return recv(link.fd, bytes, capacity, 0);
}

uint32_t uint32_at(const unsigned char *bytes)
{
    return bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
           (uint32_t{bytes[3]} << 24);
}

// The serial that a whole message in `bytes` answers, or 0 for one that
// answers none (a signal); `*length` is the message's length, 0 where it is
// not whole yet, and `*failed` whether it is an error.
uint32_t answered_serial(const unsigned char *bytes, size_t count, size_t *length, bool *failed)
{
    *length = 0;
    if (count < 16 || bytes[0] != 'l')
        return 0;
    size_t fields_end = 16 + uint32_at(bytes + 12);
    size_t whole = ((fields_end + 7) / 8 * 8) + uint32_at(bytes + 4);
    if (count < whole)
        return 0;
    *length = whole;
    *failed = bytes[1] == 3;
    // Each field is a code and a variant of one type, at a multiple of 8:
    // the value follows its one-letter signature.
    for (size_t at = 16; at + 8 <= fields_end;) {
        char type = static_cast<char>(bytes[at + 2]);
        size_t next = at + 8 + uint32_at(bytes + at + 4) + 1;
        if (type == 'u' && bytes[at] == field_reply_serial)
            return uint32_at(bytes + at + 4);
        if (type == 'u')
            next = at + 8;
        else if (type == 'g')
            next = at + 4 + 1 + bytes[at + 4] + 1;
        at = (next + 7) / 8 * 8;
    }
    return 0;
}

// The socket that one of an address's entries, [at, end), names: its
// length, or 0 for an entry of another kind. The value ends at the next
// key; %XX stands for a byte.
socklen_t socket_of(const char *at, const char *end, sockaddr_un *socket_address)
{
    *socket_address = {};
    socket_address->sun_family = AF_UNIX;
    bool abstract = strncmp(at, "unix:abstract=", 14) == 0;
    if (!abstract && strncmp(at, "unix:path=", 10) != 0)
        return 0;
    size_t length = abstract ? 1 : 0;
    for (const char *c = at + (abstract ? 14 : 10);
         c < end && *c != ',' && length + 1 < sizeof socket_address->sun_path; c++) {
        char byte = *c;
        if (byte == '%' && c + 2 < end) {
            const char hex[3] = {c[1], c[2], '\0'};
            byte = static_cast<char>(strtol(hex, nullptr, 16));
            c += 2;
        }
        socket_address->sun_path[length++] = byte;
    }
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (abstract ? 0 : 1));
}

// Connects to the first socket of the address that takes a connection.
int connect_to(const char *address)
{
    for (const char *at = address; *at != '\0';) {
        const char *end = strchrnul(at, ';');
        sockaddr_un socket_address{};
        socklen_t size = socket_of(at, end, &socket_address);
        int fd = size > 0 ? socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
        if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr *>(&socket_address), size) == 0)
            return fd;
        if (fd >= 0)
            close(fd);
        at = *end == ';' ? end + 1 : end;
    }
    errno = ECONNREFUSED;
    return -1;
}

// Authenticates as this process's user, and begins the protocol.
int authenticate(const bus_link &link)
{
    int fd = link.fd;
    char line[64];
    char uid[16];
    (void)snprintf(uid, sizeof uid, "%u", static_cast<unsigned>(getuid()));
    size_t length = 0;
    line[length++] = '\0';
    length += static_cast<size_t>(snprintf(line + length, sizeof line - length, "AUTH EXTERNAL "));
    for (const char *c = uid; *c != '\0'; c++)
        length += static_cast<size_t>(
            snprintf(line + length, sizeof line - length, "%02x", static_cast<unsigned>(*c)));
    length += static_cast<size_t>(snprintf(line + length, sizeof line - length, "\r\n"));
    if (int error = send_all(fd, line, length))
        return error;
    char answer[256];
    size_t got = 0;
    while (got < sizeof answer - 1 && memchr(answer, '\n', got) == nullptr) {
        ssize_t count = receive(link, answer + got, sizeof answer - 1 - got);
        if (count <= 0)
            return count < 0 ? errno : ECONNRESET;
        got += static_cast<size_t>(count);
    }
    if (got < 3 || strncmp(answer, "OK ", 3) != 0)
        return EACCES;
    return send_all(fd, "BEGIN\r\n", 7);
}

} // namespace

bool session_bus_address(char *address, size_t capacity)
{
    // Only a local socket is reached, by its path or its abstract name.
    const char *set = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (set != nullptr && *set != '\0')
        return (strstr(set, "unix:path=") != nullptr || strstr(set, "unix:abstract=") != nullptr) &&
               snprintf(address, capacity, "%s", set) < static_cast<int>(capacity);
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0')
        return false;
    int written = snprintf(address, capacity, "unix:path=%s/bus", runtime);
    struct stat found;
    return written > 0 && static_cast<size_t>(written) < capacity &&
           stat(address + 10, &found) == 0 && S_ISSOCK(found.st_mode);
}

int send_notice(const char *address, notice told)
{
    int fd = connect_to(address);
    if (fd < 0)
        return errno;
    bus_link link{fd, now_ms() + 1000};
    int error = authenticate(link);
    static message call;
    static message arguments;
    if (error == 0) {
        arguments.length = 0;
        arguments.overflow = false;
        make_call(&call, 1, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "Hello", "", &arguments);
        error = send_all(fd, call.bytes, call.length);
    }
    if (error == 0) {
        // Notify(app_name, replaces_id, app_icon, summary, body, actions,
        // hints, expire_timeout).
        put_string(&arguments, "percent-gauge");
        put_uint32(&arguments, 0);
        put_string(&arguments, "");
        put_string(&arguments, told.summary);
        put_string(&arguments, told.body);
        put_uint32(&arguments, 0);
        put_uint32(&arguments, 0);
        align(&arguments, 8);
        put_uint32(&arguments, static_cast<uint32_t>(-1));
        make_call(&call, 2, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                  "org.freedesktop.Notifications", "Notify", "susssasa{sv}i", &arguments);
        error = call.overflow ? EMSGSIZE : send_all(fd, call.bytes, call.length);
    }
    // The answers, until the call's own.
    static unsigned char answers[65536];
    size_t got = 0;
    while (error == 0) {
        size_t length = 0;
        bool failed = false;
        uint32_t serial = answered_serial(answers, got, &length, &failed);
        if (length > 0 && serial == 2) {
            error = failed ? EPROTO : 0;
            break;
        }
        if (length > 0) {
            memmove(answers, answers + length, got - length);
            got -= length;
            continue;
        }
        if (got == sizeof answers) {
            error = EMSGSIZE;
            break;
        }
        ssize_t count = receive(link, answers + got, sizeof answers - got);
        if (count <= 0)
            error = count < 0 ? errno : ECONNRESET;
        else
            got += static_cast<size_t>(count);
    }
    close(fd);
    return error;
}
