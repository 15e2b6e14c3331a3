// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "percent_filter.h"
#include "records.h"
#include "temporary_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Feeds sample_percentage through the real descriptor 0, which the fixture turns into a pipe. A
// test sends bytes, calls the sampler, then checks both its result and the fraction, which a
// failed call must leave as it was. Reading an empty pipe blocks while its writer is open, so each
// call needs bytes sent or the writer closed beforehand.
constexpr double untouched = -4242.0;

// Puts a pipe on descriptor 0 for the length of a test and restores the
// original standard input afterwards.
class sample_percentage_on_stdin : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Saved first, because dup2 below closes whatever descriptor 0 refers to.
        saved_stdin = dup(0);
        int ends[2];
        ASSERT_EQ(0, pipe(ends));
        ASSERT_EQ(0, dup2(ends[0], 0));
        close(ends[0]);
        writer = ends[1];
    }

    void TearDown() override
    {
        close_writer();
        dup2(saved_stdin, 0);
        close(saved_stdin);
    }

    // Nothing reads while this writes, so bytes beyond the pipe's capacity would block the test
    // for good.
    void send(const std::string &bytes)
    {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(writer, bytes.data(), bytes.size()));
    }

    void close_writer()
    {
        if (writer >= 0)
            close(writer);
        // Lets TearDown call this again after a test has closed the writer itself, without closing
        // a descriptor number twice.
        writer = -1;
    }

    int saved_stdin = -1;
    int writer = -1;
};

TEST_F(sample_percentage_on_stdin, end_of_input_fails_on_every_call)
{
    close_writer();
    double fraction = untouched;
    for (int attempt = 0; attempt < 3; attempt++)
        EXPECT_EQ(-1, sample_percentage(&fraction));
    EXPECT_EQ(untouched, fraction);

    // An empty regular file also reports end of input, and dup2 drops the pipe's read end in its
    // favour.
    int empty = temporary_file_with("");
    ASSERT_EQ(0, dup2(empty, 0));
    close(empty);
    for (int attempt = 0; attempt < 3; attempt++)
        EXPECT_EQ(-1, sample_percentage(&fraction));
    EXPECT_EQ(untouched, fraction);
}

TEST_F(sample_percentage_on_stdin, sixteen_bytes_fail_and_seventeen_succeed)
{
    double fraction = untouched;
    send(lead_in);
    EXPECT_EQ(-1, sample_percentage(&fraction));
    EXPECT_EQ(untouched, fraction);

    // A lone digit counts as hundredths: 9 gives 0.09.
    send(lead_in + "9");
    EXPECT_EQ(0, sample_percentage(&fraction));
    EXPECT_DOUBLE_EQ(0.09, fraction);
}

TEST_F(sample_percentage_on_stdin, backlog_beyond_one_chunk_is_taken_in_two_reads)
{
    std::string first = lead_in + "11%)|";
    // The padding fills the first chunk exactly, so the second lead-in starts at the next read.
    first.resize(chunk_capacity, ' ');
    send(first + lead_in + "22%)|\n");
    // With the writer closed, a sampler that read past one chunk would find
    // nothing left for the second call instead of blocking.
    close_writer();

    double fraction = untouched;
    EXPECT_EQ(0, sample_percentage(&fraction));
    EXPECT_DOUBLE_EQ(0.11, fraction);
    EXPECT_EQ(0, sample_percentage(&fraction));
    EXPECT_DOUBLE_EQ(0.22, fraction);
    EXPECT_EQ(-1, sample_percentage(&fraction));
    EXPECT_DOUBLE_EQ(0.22, fraction);
}

TEST_F(sample_percentage_on_stdin, shorter_read_never_sees_bytes_of_a_longer_one)
{
    double fraction = untouched;
    send(lead_in + "9955%)| 12 MiB");
    EXPECT_EQ(0, sample_percentage(&fraction));
    EXPECT_DOUBLE_EQ(99.55, fraction);

    // If the longer read's tail were still seen, the blank would be followed by 955% and could
    // pass as 9.55.
    send(lead_in + " ");
    EXPECT_EQ(-1, sample_percentage(&fraction));
    EXPECT_DOUBLE_EQ(99.55, fraction);

    // Likewise, a stale tail would turn 3 into 3955, or 39.55 instead of 0.03.
    send(lead_in + "3");
    EXPECT_EQ(0, sample_percentage(&fraction));
    EXPECT_DOUBLE_EQ(0.03, fraction);
}

} // namespace
