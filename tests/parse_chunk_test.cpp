// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "percent_filter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>

using namespace std::string_literals;

namespace {

// Sixteen digits: a parser that looked at the lead-in would find a number.
// A lead-in of digits, which the parser must never read as a figure.
const std::string digit_lead_in = "1234567890123456";
// No row expects this value, so finding it afterwards shows that parse_chunk stored nothing.
constexpr double untouched = -4242.0;

// One row of the table: the test puts the sixteen digits of digit_lead_in before after_lead_in.
// Where status is -1 the fraction is ignored.
struct chunk_case {
    const char *name;
    std::string after_lead_in;
    int status;
    double fraction;
};

// The suite takes its test names from this output, so each name must be unique and hold only
// letters, digits and underscores.
void PrintTo(const chunk_case &c, std::ostream *out)
{
    *out << c.name;
}

// Rounding is tolerated for finite values only. NaN equals nothing, itself included, and the
// tolerance of EXPECT_DOUBLE_EQ would let the largest finite double pass for infinity.
void expect_fraction(double expected, double actual)
{
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << actual;
    else if (std::isinf(expected))
        EXPECT_EQ(expected, actual);
    else
        EXPECT_DOUBLE_EQ(expected, actual);
}

class parse_chunk_cases : public ::testing::TestWithParam<chunk_case> {};

TEST_P(parse_chunk_cases, gives_the_first_figure_as_a_fraction)
{
    const chunk_case &c = GetParam();
    std::string chunk = digit_lead_in + c.after_lead_in;
    ASSERT_LE(chunk.size(), chunk_capacity);

    // Digits beyond the count stand for bytes an earlier, longer read left
    // behind: they must never reach the figure.
    std::array<char, chunk_capacity + 8> buffer;
    // A read one byte too far changes the result: "seventeen_bytes" would give 0.99, not 0.09. The
    // eight spare bytes keep nines behind even a full chunk.
    buffer.fill('9');
    std::memcpy(buffer.data(), chunk.data(), chunk.size());

    double fraction = untouched;
    EXPECT_EQ(c.status, parse_chunk(buffer.data(), chunk.size(), &fraction));
    // On failure the caller's variable must keep its old value.
    expect_fraction(c.status == 0 ? c.fraction : untouched, fraction);
}

// Rows with a NUL need the s suffix, since a plain literal would end there. Escapes such as "\x01"
// stand in a literal of their own, or the hex digit after them would join the escape. The long
// rows pin the limit of 111 characters: after 110 zeros the 7 is the 111th and gives 0.07, after
// 111 it is dropped. A chunk full of ones is likewise cut to 111 digits, about 1.11e110, and a
// hundredth of that is expected.
const chunk_case cases[] = {
    {"sixteen_bytes", "", -1, 0},
    {"seventeen_bytes", "9", 0, 0.09},
    {"plain_record", "22%)| 3.1 MiB of 14 MiB", 0, 0.22},
    {"blank_before_figure", " 5%)|", 0, 0.05},
    {"every_c_blank_before_figure", " \t\n\v\f\r8%)|", 0, 0.08},
    {"decimal_point", "42.5%)|", 0, 0.425},
    {"hundred", "100%)|", 0, 1.0},
    {"above_hundred_not_clamped", "150%)|", 0, 1.5},
    {"negative_not_clamped", "-3%)|", 0, -0.03},
    {"exponent", "1e2%)|", 0, 1.0},
    {"hexadecimal", "0x10%)|", 0, 0.16},
    {"comma_ends_number", "42,5%)|", 0, 0.42},
    {"no_numeric_beginning", "abc%)|", 0, 0.0},
    {"opening_parenthesis", "(22%)|", 0, 0.0},
    {"only_first_figure", "7%)| 99%)|", 0, 0.07},
    {"only_first_record", "7%)|\n"s + digit_lead_in + "99%)|\n", 0, 0.07},
    {"infinity", "inf%)|", 0, HUGE_VAL},
    {"negative_infinity", "-infinity%)|", 0, -HUGE_VAL},
    {"nan", "nan%)|", 0, NAN},
    {"too_large_for_double", "1e400%)|", 0, HUGE_VAL},
    {"lead_in_digits_unread", "3%)|", 0, 0.03},
    {"only_blanks", "  \t\r\n", -1, 0},
    // Control bytes and bytes from 0x80 up are not C whitespace: they belong
    // to the figure, and strtod stops at them.
    {"control_byte_begins_figure",
     "\x01"
     "5%)|",
     0, 0.0},
    {"high_byte_begins_figure",
     "\x80"
     "5%)|",
     0, 0.0},
    {"control_byte_after_blank_begins_figure",
     " \x1f"
     " 5%)|",
     0, 0.0},
    {"control_byte_inside_figure",
     "4\x01"
     "2%)|",
     0, 0.04},
    {"high_byte_inside_figure",
     "4\xff"
     "2%)|",
     0, 0.04},
    {"nul_at_figure_offset",
     "\0"
     "22%)|"s,
     -1, 0},
    {"nul_before_figure", " \0 22%)|"s, -1, 0},
    {"nul_ends_figure",
     "4\0"
     "2%)|"s,
     0, 0.04},
    {"long_figure_keeps_its_111th_character", std::string(110, '0') + "7%)|", 0, 0.07},
    {"long_figure_drops_its_112th_character", std::string(111, '0') + "7%)|", 0, 0.0},
    {"figure_filling_the_chunk", std::string(chunk_capacity - 16, '1'), 0, 1.1111111111111111e108},
    {"figure_at_end_of_full_chunk", std::string(chunk_capacity - 18, ' ') + "64", 0, 0.64},
};

INSTANTIATE_TEST_SUITE_P(table, parse_chunk_cases, ::testing::ValuesIn(cases),
                         ::testing::PrintToStringParamName());

// Covers every count from zero up to one below shortest_usable_chunk.
TEST(parse_chunk, fails_below_seventeen_bytes_without_storing)
{
    std::array<char, chunk_capacity> digits;
    // With digits throughout, also past count, only the count can be the reason for failing.
    digits.fill('5');
    for (std::size_t count = 0; count < shortest_usable_chunk; count++) {
        double fraction = untouched;
        EXPECT_EQ(-1, parse_chunk(digits.data(), count, &fraction)) << count;
        EXPECT_EQ(untouched, fraction) << count;
    }
}

} // namespace
