// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// Feeds the chunk parser arbitrary bytes as one chunk and checks it against a
// plain reference written another way, over a std::string copy of the text.
//
// The input is the chunk itself: every count from 0 to 4096, NULs anywhere.
#include "percent_filter.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr double untouched = -4242.0;

// The reference writes the offset 16, the 111 characters and the divisor 100
// as numbers of its own, not the program's constants, on purpose: a wrong
// constant in the program must show as a difference, not be shared.
int reference_parse(const std::string &chunk, double *fraction)
{
    if (chunk.size() <= 16)
        return -1;
    std::string text = chunk.substr(16);
    text = text.substr(0, text.find('\0'));
    const char *blanks = " \t\n\v\f\r";
    std::size_t start = text.find_first_not_of(blanks);
    if (start == std::string::npos)
        return -1;
    std::string figure = text.substr(start, text.find_first_of(blanks, start) - start);
    figure.resize(std::min<std::size_t>(figure.size(), 111));
    *fraction = std::strtod(figure.c_str(), nullptr) / 100;
    return 0;
}

bool same_value(double a, double b)
{
    if (std::isnan(a) && std::isnan(b))
        return true;
    std::uint64_t bits_a = 0;
    std::uint64_t bits_b = 0;
    std::memcpy(&bits_a, &a, sizeof a);
    std::memcpy(&bits_b, &b, sizeof b);
    return bits_a == bits_b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::size_t count = std::min(size, chunk_capacity);
    const char *chunk = reinterpret_cast<const char *>(data);

    double fraction = untouched;
    int status = parse_chunk(chunk, count, &fraction);
    double expected_fraction = untouched;
    int expected_status = reference_parse(std::string(chunk, count), &expected_fraction);

    if (status != expected_status || !same_value(fraction, expected_fraction))
        std::abort();
    return 0;
}
