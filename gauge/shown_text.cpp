// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "percent_gauge.h"

#include <stdint.h>
#include <string.h>

namespace {

// Prepares text for showing in two independent ways, each into a caller's buffer that is left
// NUL-terminated. quote_controls copies text as it is unless it holds a control byte, and then
// rewrites it as a $'...' string. repair_utf8 copies valid UTF-8 and puts U+FFFD in place of a
// byte that starts no valid sequence. Both build their output through append, which takes a piece
// whole or not at all, so a full buffer does not cut an escape or a repaired character in half.
bool is_control(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

// The escape of a control byte, quote or backslash inside $'...' that has
// a name of its own, or nothing.
const char *escape_of_named(unsigned char c)
{
    switch (c) {
    case 0x1b:
        return "\\E";
    case '\a':
        return "\\a";
    case '\b':
        return "\\b";
    case '\t':
        return "\\t";
    case '\n':
        return "\\n";
    case '\v':
        return "\\v";
    case '\f':
        return "\\f";
    case '\r':
        return "\\r";
    case '\\':
        return "\\\\";
    case '\'':
        return "\\'";
    default:
        return nullptr;
    }
}

// A byte in octal, \NNN.
const char *octal_of(unsigned char c, char (&octal)[5])
{
    octal[0] = '\\';
    octal[1] = static_cast<char>('0' + ((c >> 6) & 7));
    octal[2] = static_cast<char>('0' + ((c >> 3) & 7));
    octal[3] = static_cast<char>('0' + (c & 7));
    octal[4] = '\0';
    return octal;
}

// The escape of a byte that stands alone inside $'...': a named one, or the
// octal of another control; nothing for a byte that stands as it is.
const char *escape_of(unsigned char c, char (&octal)[5])
{
    if (const char *named = escape_of_named(c))
        return named;
    return is_control(c) ? octal_of(c, octal) : nullptr;
}

// Appends `length` bytes if they fit whole; false where they do not.
bool append(char *out, size_t capacity, size_t *at, const char *bytes, size_t length)
{
    // The >= leaves a byte free for the NUL that the caller writes at *at.
    if (*at + length >= capacity)
        return false;
    memcpy(out + *at, bytes, length);
    *at += length;
    return true;
}

// The length of the valid UTF-8 sequence at `text`, or 0.
size_t sequence_length(const unsigned char *text)
{
    unsigned char first = text[0];
    if (first < 0x80)
        return 1;
    size_t length = 0;
    uint32_t lowest = 0;
    uint32_t code = 0;
    if ((first & 0xe0) == 0xc0) {
        length = 2;
        lowest = 0x80;
        code = first & 0x1fU;
    } else if ((first & 0xf0) == 0xe0) {
        length = 3;
        lowest = 0x800;
        code = first & 0x0fU;
    } else if ((first & 0xf8) == 0xf0) {
        length = 4;
        lowest = 0x10000;
        code = first & 0x07U;
    } else {
        return 0;
    }
    for (size_t i = 1; i < length; i++) {
        // The terminating NUL fails this test too, so a sequence cut short by the end of the text
        // is not read past it.
        if ((text[i] & 0xc0) != 0x80)
            return 0;
        code = (code << 6) | (text[i] & 0x3fU);
    }
    // Rejects overlong forms (c0 80 decodes to 0, below 0x80), surrogates (ed a0 80 gives 0xd800)
    // and codes past the last one.
    if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}

// The bytes of the character at `text`: a valid UTF-8 sequence, or one
// byte where none begins.
size_t character_length(const unsigned char *text)
{
    size_t length = sequence_length(text);
    return length > 0 ? length : 1;
}

// Whether the character at `text`, past ASCII, is quoted in octal, byte by
// byte, as bash quotes it in a UTF-8 locale: a C1 control (U+0080 to
// U+009F, which a terminal may take as the start of an escape), or a byte
// that begins no valid sequence.
bool is_octal_past_ascii(const unsigned char *text)
{
    if (text[0] < 0x80)
        return false;
    size_t length = sequence_length(text);
    return length == 0 || (length == 2 && text[0] == 0xc2 && text[1] < 0xa0);
}

} // namespace

size_t quote_controls(const char *text, char *out, size_t capacity)
{
    size_t at = 0;
    bool controls = false;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; bytes[i] != '\0'; i += character_length(bytes + i))
        controls = controls || is_control(bytes[i]) || is_octal_past_ascii(bytes + i);
    if (!controls) {
        size_t length = strnlen(text, capacity - 1);
        memcpy(out, text, length);
        out[length] = '\0';
        return length;
    }
    // The closing quote always has room.
    bool fits = append(out, capacity - 1, &at, "$'", 2);
    for (size_t i = 0; fits && bytes[i] != '\0';) {
        size_t length = character_length(bytes + i);
        char octal[5];
        if (is_octal_past_ascii(bytes + i)) {
            for (size_t byte = 0; fits && byte < length; byte++)
                fits = append(out, capacity - 1, &at, octal_of(bytes[i + byte], octal), 4);
        } else if (const char *escape = escape_of(bytes[i], octal)) {
            fits = append(out, capacity - 1, &at, escape, strlen(escape));
        } else {
            fits = append(out, capacity - 1, &at, text + i, length);
        }
        i += length;
    }
    out[at++] = '\'';
    out[at] = '\0';
    return at;
}

size_t repair_utf8(const char *text, char *out, size_t capacity)
{
    static constexpr char replacement[] = "\xef\xbf\xbd";
    size_t at = 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    while (*bytes != '\0') {
        size_t length = sequence_length(bytes);
        bool fits = length > 0
                        ? append(out, capacity, &at, reinterpret_cast<const char *>(bytes), length)
                        : append(out, capacity, &at, replacement, sizeof replacement - 1);
        if (!fits)
            break;
        // A bad byte is skipped alone, so that a valid character right after it is kept.
        bytes += length > 0 ? length : 1;
    }
    out[at] = '\0';
    return at;
}

size_t escape_markup(const char *text, char *out)
{
    size_t at = 0;
    for (; *text != '\0'; text++) {
        const char *entity = nullptr;
        if (*text == '&')
            entity = "&amp;";
        else if (*text == '<')
            entity = "&lt;";
        else if (*text == '>')
            entity = "&gt;";
        if (entity == nullptr) {
            out[at++] = *text;
            continue;
        }
        size_t length = strlen(entity);
        memcpy(out + at, entity, length);
        at += length;
    }
    out[at] = '\0';
    return at;
}

size_t escape_line(const char *text, char *out)
{
    size_t at = 0;
    for (; *text != '\0'; text++) {
        if (*text == '\\' || *text == '\n' || *text == '\r') {
            out[at++] = '\\';
            char escaped = 'r';
            if (*text == '\\')
                escaped = '\\';
            else if (*text == '\n')
                escaped = 'n';
            out[at++] = escaped;
        } else {
            out[at++] = *text;
        }
    }
    out[at] = '\0';
    return at;
}

const char *utf8_locale_variable(const char *const *environment)
{
    const char *names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    const char *locale = "";
    for (size_t i = 0; i < sizeof names / sizeof names[0] && *locale == '\0'; i++)
        locale = environment_value(environment, names[i]);
    // The character set follows the dot, before any modifier.
    const char *dot = strchr(locale, '.');
    if (dot != nullptr) {
        char set[16] = {};
        size_t length = 0;
        for (const char *c = dot + 1; *c != '\0' && *c != '@' && length + 1 < sizeof set; c++)
            if (*c != '-')
                set[length++] = static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
        if (strcmp(set, "utf8") == 0)
            return nullptr;
    }
    return *environment_value(environment, "LC_ALL") != '\0' ? "LC_ALL" : "LC_CTYPE";
}
