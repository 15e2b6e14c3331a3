// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The records are found from the end of each read: only the newest whole
// record is copied, and the part of one that the read cut, so that the
// bytes in between are walked by memrchr alone.

#include "percent_gauge.h"

#include <string.h>

namespace {

// The last CR or LF in [begin, end), or nullptr.
const char *last_separator(const char *begin, const char *end)
{
    const char *lf =
        static_cast<const char *>(memrchr(begin, '\n', static_cast<size_t>(end - begin)));
    const char *after = lf != nullptr ? lf + 1 : begin;
    const char *cr =
        static_cast<const char *>(memrchr(after, '\r', static_cast<size_t>(end - after)));
    return cr != nullptr ? cr : lf;
}

// A run of bytes with no separator: the record kept in `partial` (`kept`
// bytes of it), then `length` bytes of a read.
struct run {
    const record_splitter *splitter;
    size_t kept;
    const char *bytes;
    size_t length;
};

// Copies `length` bytes of the run from its offset `at` into `out`.
void copy_run(run r, size_t at, size_t length, char *out)
{
    if (at < r.kept) {
        size_t taken = length < r.kept - at ? length : r.kept - at;
        memcpy(out, r.splitter->partial + at, taken);
        out += taken;
        length -= taken;
        at = r.kept;
    }
    memcpy(out, r.bytes + (at - r.kept), length);
}

void keep_newest(record_splitter *splitter, run r, size_t at, size_t length)
{
    copy_run(r, at, length, splitter->newest);
    splitter->newest_length = length;
    splitter->fresh = true;
}

// A run that a separator ends: its bytes since the last chunk_capacity
// bytes that made a record of their own, with the separator, are a record.
// Where none are left, the separator is none (the LF of a CRLF), and the
// last chunk_capacity bytes were the record.
void end_run(record_splitter *splitter, run r, char separator)
{
    size_t total = r.kept + r.length;
    size_t rest = total % chunk_capacity;
    if (rest > 0) {
        keep_newest(splitter, r, total - rest, rest);
        splitter->newest[rest] = separator;
        splitter->newest_length = rest + 1;
    } else if (total > 0) {
        keep_newest(splitter, r, total - chunk_capacity, chunk_capacity);
    }
    splitter->partial_length = 0;
}

// A run that the read leaves open: each chunk_capacity bytes of it are a
// record, and what follows the last of them is kept.
void continue_run(record_splitter *splitter, run r)
{
    size_t total = r.kept + r.length;
    size_t whole = total - (total % chunk_capacity);
    if (whole > 0)
        keep_newest(splitter, r, whole - chunk_capacity, chunk_capacity);
    // What is kept lies in the read wherever a record was taken, since
    // partial is shorter than a record; otherwise the read is added to it.
    size_t at = whole > 0 ? whole : r.kept;
    memmove(splitter->partial + (at - whole), r.bytes + (at - r.kept), total - at);
    splitter->partial_length = total - whole;
}

} // namespace

void split_records(record_splitter *splitter, const char *bytes, size_t count)
{
    const char *end = bytes + count;
    const char *last = last_separator(bytes, end);
    if (last == nullptr) {
        continue_run(splitter, {splitter, splitter->partial_length, bytes, count});
        return;
    }
    // The newest record that a separator ends is the one that the first of
    // the separators before `last` ends; those after it are none.
    const char *first = last;
    while (first > bytes && (first[-1] == '\n' || first[-1] == '\r'))
        first--;
    const char *before = last_separator(bytes, first);
    if (before == nullptr)
        end_run(splitter,
                {splitter, splitter->partial_length, bytes, static_cast<size_t>(first - bytes)},
                *first);
    else
        end_run(splitter, {splitter, 0, before + 1, static_cast<size_t>(first - before - 1)},
                *first);
    continue_run(splitter, {splitter, 0, last + 1, static_cast<size_t>(end - last - 1)});
}

void end_records(record_splitter *splitter)
{
    if (splitter->partial_length == 0)
        return;
    memcpy(splitter->newest, splitter->partial, splitter->partial_length);
    splitter->newest_length = splitter->partial_length;
    splitter->partial_length = 0;
    splitter->fresh = true;
}
