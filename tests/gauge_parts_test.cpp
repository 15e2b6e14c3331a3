// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// percent-gauge's pure parts: the records it cuts the producer's output
// into, the percentage it reads from a report line, and the plain bar.
#include "displays.h"
#include "percent_gauge.h"
#include "report_lines.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The newest record after each piece of output, or "" where none is fresh.
std::vector<std::string> newest_after(const std::vector<std::string> &pieces)
{
    // One splitter serves all the pieces, so a record cut between two of them is carried over in
    // its partial bytes.
    record_splitter splitter{};
    std::vector<std::string> newest;
    for (const std::string &piece : pieces) {
        split_records(&splitter, piece.data(), piece.size());
        newest.push_back(splitter.fresh ? std::string(splitter.newest, splitter.newest_length)
                                        : "");
        // The reader of a record clears the flag, so the next entry tells whether the next piece
        // completed a record of its own.
        splitter.fresh = false;
    }
    return newest;
}

TEST(split_records, keeps_the_newest_whole_record_with_its_separator)
{
    // In "carriage_returns" the leading \r would begin a record and is dropped, "  1%\r" is the
    // newest of the first piece, and "  2%" waits; the second piece ends it with its \r and then
    // completes "  3%\n", which replaces it. In "crlf_is_one_end" the record ends at \r, and the
    // \n after it, like the whole second piece, adds nothing.
    const struct {
        const char *name;
        std::vector<std::string> pieces;
        std::vector<std::string> newest;
    } cases[] = {
        {"one_a_line", {"a 1\n", "a 2\n"}, {"a 1\n", "a 2\n"}},
        {"many_in_one_read", {"a 1\na 2\na 3\n"}, {"a 3\n"}},
        {"cut_between_reads", {"a 1\na ", "2", "\n"}, {"a 1\n", "", "a 2\n"}},
        {"carriage_returns", {"\r  1%\r  2%", "\r  3%\n"}, {"  1%\r", "  3%\n"}},
        {"crlf_is_one_end", {"a 1\r\n", "\r\n"}, {"a 1\r", ""}},
        {"nothing_whole", {"no end yet"}, {""}},
        // Output with neither in 4096 bytes goes on as it comes.
        {"no_separator_in_a_chunk",
         {std::string(4095, 'x'), "y"},
         {"", std::string(4095, 'x') + "y"}},
        {"longest_record", {std::string(4095, 'x') + "\n"}, {std::string(4095, 'x') + "\n"}},
        {"nul_bytes_are_bytes", {"a\0b\n"s}, {"a\0b\n"s}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.newest, newest_after(c.pieces));
    }
}

// The 4096 bytes fill a record by themselves, so "tail\n" must start afresh and replace it as the
// newest within the same call.
TEST(split_records, begins_the_next_record_after_a_full_chunk)
{
    record_splitter splitter{};
    std::string output = std::string(4096, 'x') + "tail\n";
    split_records(&splitter, output.data(), output.size());
    EXPECT_EQ("tail\n", std::string(splitter.newest, splitter.newest_length));
}

// The splitter as a byte-by-byte model states it: each byte joins the
// record being read, and a separator, or chunk_capacity bytes without one,
// ends it; a separator that would begin a record is none.
struct model_splitter {
    std::string partial;
    std::string newest;
    bool fresh = false;
    void take(const std::string &bytes)
    {
        for (char c : bytes) {
            bool separator = c == '\n' || c == '\r';
            // This makes "\r\n" end one record rather than two, and gives blank lines no record.
            if (separator && partial.empty())
                continue;
            partial += c;
            // The separator counts towards the capacity: chunk_capacity - 1 bytes and a "\n" make
            // one full record, while after chunk_capacity plain bytes the "\n" finds partial empty
            // and is skipped.
            if (separator || partial.size() == chunk_capacity) {
                newest = partial;
                partial.clear();
                fresh = true;
            }
        }
    }
};

// Random output in random pieces, with runs of every length about
// chunk_capacity, separators alone and in twos and threes, and pieces from
// empty to several chunks: the splitter finds what the model does.
TEST(split_records, agrees_with_the_byte_by_byte_model_on_random_output)
{
    // The fixed seed repeats the same streams on each run with the same standard library, so the
    // stream and offset in a failure message can be found again.
    std::mt19937 random(20261226);
    // Gives 0 to n - 1; n must not be 0, as n - 1 would wrap round to the largest size_t.
    auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    // The lengths next to chunk_capacity decide whether a separator still fits in the record, ends
    // up alone after a full one, or follows a run already split; 0 puts separators side by side.
    const size_t run_lengths[] = {0,
                                  1,
                                  2,
                                  15,
                                  30,
                                  chunk_capacity - 2,
                                  chunk_capacity - 1,
                                  chunk_capacity,
                                  chunk_capacity + 1,
                                  2 * chunk_capacity,
                                  (3 * chunk_capacity) + 7};
    const char *const separators[] = {"\n", "\r", "\r\n", "\n\n", "\r\r\n"};
    for (int stream = 0; stream < 300; stream++) {
        std::string output;
        while (output.size() < 6 * chunk_capacity) {
            // Half of the runs take a length from the table, the others 0 to 79 bytes.
            size_t length = below(2) == 0 ? run_lengths[below(std::size(run_lengths))] : below(80);
            output += std::string(length, static_cast<char>('a' + below(26)));
            output += separators[below(std::size(separators))];
        }
        record_splitter splitter{};
        model_splitter model;
        for (size_t at = 0; at < output.size();) {
            size_t size = below(4) == 0 ? below(3 * chunk_capacity) : below(200);
            std::string piece = output.substr(at, size);
            // Advances by what substr returned, which is shorter than size at the end of the
            // output; an empty piece leaves the position as it is and must change nothing in the
            // splitter.
            at += piece.size();
            split_records(&splitter, piece.data(), piece.size());
            model.take(piece);
            ASSERT_EQ(model.fresh, splitter.fresh) << "stream " << stream << " at " << at;
            // Compared even when nothing is fresh: a piece that completes no record must leave the
            // previous newest in place.
            ASSERT_EQ(model.newest, std::string(splitter.newest, splitter.newest_length))
                << "stream " << stream << " at " << at;
            // Checking the unfinished bytes too catches a divergence at the piece that causes it,
            // not at a later record.
            ASSERT_EQ(model.partial, std::string(splitter.partial, splitter.partial_length))
                << "stream " << stream << " at " << at;
            // Both flags are cleared together, so the next comparison is about the next piece
            // alone.
            splitter.fresh = false;
            model.fresh = false;
        }
    }
}

// The producer's last record, with no separator after it, is its own.
TEST(end_records, takes_what_follows_the_last_separator_as_the_last_record)
{
    record_splitter splitter{};
    std::string output = "a 1\na 2";
    split_records(&splitter, output.data(), output.size());
    // "a 1\n" has set the flag; once it is cleared, only end_records can account for the fresh
    // record expected below.
    splitter.fresh = false;
    end_records(&splitter);
    EXPECT_TRUE(splitter.fresh);
    EXPECT_EQ("a 2", std::string(splitter.newest, splitter.newest_length));
    splitter.fresh = false;
    // The first call used up the unfinished bytes, so a second one has no record to give.
    end_records(&splitter);
    EXPECT_FALSE(splitter.fresh);
}

TEST(quote_controls, quotes_a_text_with_a_control_character_as_bash_does)
{
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain name", "plain name"},
        {"it's", "it's"},
        {"\x1b]2;owned\a", "$'\\E]2;owned\\a'"},
        {"a\nb\tc\rd", "$'a\\nb\\tc\\rd'"},
        {"\x01it's\\", "$'\\001it\\'s\\\\'"},
        {"\b\v\f", "$'\\b\\v\\f'"},
        {"del\x7f", "$'del\\177'"},
        // C1 controls as UTF-8 writes them (here OSC and ST), and bytes that
        // begin no character, in octal; other characters as they stand.
        {"nosuch\xc2\x9d"
         "8;;x\xc2\x9c",
         "$'nosuch\\302\\2358;;x\\302\\234'"},
        {"a\x9b"
         "b",
         "$'a\\233b'"},
        {"caf\xc3\xa9 \xc2\xa0", "caf\xc3\xa9 \xc2\xa0"},
        {"caf\xc3\xa9\n", "$'caf\xc3\xa9\\n'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        char out[64];
        size_t length = quote_controls(c.text.c_str(), out, sizeof out);
        EXPECT_EQ(c.shown, std::string(out, length));
    }
    // Cut to fit, it still ends its quote.
    char small[8];
    size_t length = quote_controls("\x1b\x1b\x1b\x1b\x1b", small, sizeof small);
    EXPECT_EQ("$'\\E\\E'", std::string(small, length));
}

TEST(repair_utf8, replaces_each_byte_that_begins_no_valid_sequence)
{
    // The replacement is U+FFFD, the three bytes ef bf bd. A bad sequence is replaced byte by
    // byte, so the surrogate's three bytes give three of them. "a\xff" is split from "b" because a
    // hex escape would otherwise take the b as another digit.
    const struct {
        std::string text;
        std::string repaired;
    } cases[] = {
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"a\xff"
         "b",
         "a\xef\xbf\xbd"
         "b"},
        // Cut, overlong, a surrogate, past U+10FFFF.
        {"\xc3", "\xef\xbf\xbd"},
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    };
    for (const auto &c : cases) {
        char out[64];
        size_t length = repair_utf8(c.text.c_str(), out, sizeof out);
        EXPECT_EQ(c.repaired, std::string(out, length));
    }
    // Cut to fit, at a whole character.
    char small[6];
    // "ab" and one replacement take 5 of the 6 bytes; the second would need 8 and is left out
    // rather than cut.
    size_t length = repair_utf8("ab\xff\xff", small, sizeof small);
    EXPECT_EQ("ab\xef\xbf\xbd", std::string(small, length));
}

// A program that reads its words as UTF-8 is given C.UTF-8 as its
// character set where the locale that the environment names has another,
// or none: through LC_ALL where that is set, which would override LC_CTYPE.
TEST(utf8_locale_variable, gives_utf8_where_the_locale_names_another_set)
{
    const struct {
        std::vector<const char *> environment;
        const char *variable;
    } cases[] = {
        {{}, "LC_CTYPE"},
        {{"LANG=C"}, "LC_CTYPE"},
        {{"LANG=en_GB.UTF-8"}, nullptr},
        {{"LANG=de_DE.utf8@euro"}, nullptr},
        {{"LANG=C.UTF-8", "LC_ALL=POSIX"}, "LC_ALL"},
        {{"LANG=C", "LC_CTYPE=C.UTF-8"}, nullptr},
        {{"LC_ALL=", "LC_CTYPE=fr_FR.ISO-8859-1", "LANG=C.UTF-8"}, "LC_CTYPE"},
        {{"LANG=en_US"}, "LC_CTYPE"},
        {{"LANG=x.utf-16"}, "LC_CTYPE"},
    };
    for (const auto &c : cases) {
        std::vector<const char *> environment = c.environment;
        environment.push_back(nullptr);
        SCOPED_TRACE(environment.size() > 1 ? environment[environment.size() - 2] : "none");
        const char *variable = utf8_locale_variable(environment.data());
        EXPECT_EQ(std::string(c.variable != nullptr ? c.variable : "none"),
                  std::string(variable != nullptr ? variable : "none"));
    }
}

// zenity's text is markup, and its "#" lines are read with C's escapes: a
// producer's name must reach it as it stands.
TEST(display_escapes, write_markup_and_a_line_as_zenity_reads_them)
{
    // The two escapes cover different characters: markup changes &, < and > but keeps backslashes
    // and line ends, while the line form doubles backslashes, writes line ends as \n and \r, and
    // keeps &.
    const struct {
        std::string text;
        std::string markup;
        std::string line;
    } cases[] = {
        {"plain", "plain", "plain"},
        {"a&b<c>d", "a&amp;b&lt;c&gt;d", "a&b<c>d"},
        {"back\\slash", "back\\slash", "back\\\\slash"},
        {"two\nlines\r", "two\nlines\r", "two\\nlines\\r"},
        {"&&&", "&amp;&amp;&amp;", "&&&"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        char out[64];
        // The functions get no size, so out must hold the longest result. The string is built once
        // its arguments are evaluated, and so reads what the call has just written.
        EXPECT_EQ(c.markup, std::string(out, escape_markup(c.text.c_str(), out)));
        EXPECT_EQ(c.line, std::string(out, escape_line(c.text.c_str(), out)));
    }
}

// Each display's words and its line for a percentage, from its row.
TEST(compose_words, start_each_display_and_show_it_a_percentage)
{
    const struct {
        display_kind display;
        std::vector<std::string> words;
        std::string at_50;
        std::string at_100;
    } cases[] = {
        // The figure and a new text, the times on a line of their own; a line
        // feed of the text is a space there.
        // whiptail shows the first line of a new text alone.
        {display_whiptail,
         {"whiptail", "--title", "T", "--gauge", "--", "Running a&b\nc", "7", "60", "0"},
         "XXX\n50\n0:05 elapsed  Running a&b c\nXXX\n",
         "XXX\n100\n0:05 elapsed  Running a&b c\nXXX\n"},
        {display_dialog,
         {"dialog", "--no-nl-expand", "--title", "T", "--gauge", "--", "Running a&b\nc", "7", "60",
          "0"},
         "XXX\n50\nRunning a&b c\n0:05 elapsed\nXXX\n",
         "XXX\n100\nRunning a&b c\n0:05 elapsed\nXXX\n"},
        // zenity closes itself at 100: it is shown 99 until the end.
        {display_zenity,
         {"zenity", "--progress", "--auto-close", "--title=T", "--text=Running a&amp;b\nc"},
         "50\n# Running a&b\\nc: 50%  0:05 elapsed\n",
         "99\n# Running a&b\\nc: 100%  0:05 elapsed\n"},
        {display_bar, {}, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(display_name(c.display));
        display_words words{};
        compose_words(c.display, "T", "Running a&b\nc", &words);
        std::vector<std::string> got;
        for (const char *const *word = words.argv; *word != nullptr; word++)
            got.emplace_back(*word);
        EXPECT_EQ(c.words, got);
        char line[128];
        EXPECT_EQ(c.at_50, std::string(line, percentage_line(c.display, &words, 50, "0:05 elapsed",
                                                             line, sizeof line)));
        EXPECT_EQ(c.at_100, std::string(line, percentage_line(c.display, &words, 100,
                                                              "0:05 elapsed", line, sizeof line)));
        EXPECT_EQ(c.display == display_zenity, display_of(c.display)->closes_at_100);
        EXPECT_EQ(c.display, display_named(display_name(c.display)));
    }
    EXPECT_EQ(display_none, display_named("gauge"));
    // dialog reads a word that begins with "--" as its option even after its
    // escape; whiptail reads the word after --title as the title.
    for (const char *title : {"--help", "--"}) {
        display_words words{};
        compose_words(display_dialog, title, "Running x", &words);
        EXPECT_EQ(std::string(" ") + title + " ", words.argv[3]);
        compose_words(display_whiptail, title, "Running x", &words);
        EXPECT_STREQ(title, words.argv[2]);
    }
}

// The pace is judged in microseconds from an arbitrary start.
constexpr long long pace_now = 100'000'000;
constexpr long long ms = 1000;

// How long the producer's writes are left in their pipe after a read, and
// the pipe that their pace needs: the filter's pause, 20 ms at the most,
// and never so long that the pipe would fill, at the pace they came over
// the filter's last pause and since.
TEST(pace, leaves_the_writes_in_their_pipe_no_longer_than_it_holds_them)
{
    const struct {
        const char *name;
        // What came before this read: since when, and in the last pause.
        size_t gathered;
        long long since;
        size_t last_gathered;
        long long last_span;
        size_t pipe;
        // When the filter is due to read, -1 where it is not pausing.
        int hand_in;
        bool awaiting;
        size_t drained;
        // When the records are read next, -1 as they come; the pipe.
        int wait;
        size_t wanted;
    } cases[] = {
        {"an idle filter takes each record as it comes", 0, 0, 0, 0, 65536, -1, false, 80, -1,
         65536},
        {"too little time to judge a pace on", 0, 4 * ms, 0, 0, 65536, 400, false, 80, -1, 65536},
        {"a slow producer waits 20 ms at the most", 80, 300 * ms, 80, 500 * ms, 65536, 400, false,
         80, 20, 65536},
        {"until the filter reads, where that is sooner", 80, 300 * ms, 80, 500 * ms, 65536, 5,
         false, 80, 5, 65536},
        {"a report awaited with no pause set is a pause", 80, 300 * ms, 80, 500 * ms, 65536, -1,
         true, 80, 20, 65536},
        {"a pipe that fills sooner than its slack is left half its fill time, and grown", 0, 0,
         size_t{300} * 1024, 250 * ms, 65536, 400, false, size_t{20} * 1024, 20, 262144},
        // 3,495,253 bytes in 100 ms fill 1 MiB in 30 ms.
        {"half way to the pipe's filling, where that is sooner than 100 ms before", 0, 0, 3'400'000,
         100 * ms, 1 << 20, 400, false, 95'253, 15, 1 << 20},
        // 52,428,800 bytes in 100 ms fill it in 2 ms.
        {"a wait too short for poll to time is none", 0, 0, 51'500'000, 100 * ms, 1 << 20, 400,
         false, 928'800, -1, 1 << 20},
        {"no larger than the largest pipe, whatever the pace", 0, 0, 1 << 30, 1000 * ms, 1 << 19,
         400, false, 1 << 18, -1, largest_records_pipe},
        {"a read that finds the pipe full is a burst: read as it comes, into a larger pipe", 80,
         300 * ms, 80, 500 * ms, 65536, 400, false, 65536, -1, size_t{65536} * 2},
        {"nor does a full pipe grow past the largest", 0, 0, 0, 0, largest_records_pipe, 400, false,
         largest_records_pipe, -1, largest_records_pipe},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        gauge_pace pace{};
        pace.pipe_size = c.pipe;
        pace.gathered = c.gathered;
        pace.gathered_since = pace_now - c.since;
        pace.last_gathered = c.last_gathered;
        pace.last_span = c.last_span;
        if (c.hand_in >= 0)
            set_deadline(&pace.hand_at, c.hand_in, pace_now);
        EXPECT_EQ(c.wanted, pace_read(&pace, c.drained, c.awaiting, pace_now));
        EXPECT_EQ(c.wait, milliseconds_left(&pace.records_at, pace_now));
        EXPECT_EQ(c.gathered + c.drained, pace.gathered);
    }
}

// The filter's read of a record ends its pause: what came in it is the last
// pause's, and the next record is handed on a pause and a margin after it.
TEST(pace, starts_a_pause_where_the_filter_takes_a_record)
{
    gauge_pace pace{};
    pace.gathered = 500;
    pace.gathered_since = pace_now - (300 * ms);
    set_deadline(&pace.records_at, 10, pace_now);
    pace_taken(&pace, pace_now, pace_now - (100 * ms));
    EXPECT_EQ(500U, pace.last_gathered);
    EXPECT_EQ(300 * ms, pace.last_span);
    EXPECT_EQ(0U, pace.gathered);
    EXPECT_FALSE(is_set(&pace.records_at));
    EXPECT_EQ(pause_milliseconds + hand_margin_milliseconds - 100,
              milliseconds_left(&pace.hand_at, pace_now));
    // The hand-over is waited for only while there is a record to hand on.
    EXPECT_EQ(-1, pace_wait(&pace, pace_now, false));
    EXPECT_EQ(405, pace_wait(&pace, pace_now, true));
    set_deadline(&pace.records_at, 15, pace_now);
    EXPECT_EQ(15, pace_wait(&pace, pace_now, true));
    EXPECT_EQ(15, pace_wait(&pace, pace_now, false));
}

// A figure that moves by one every `every` seconds over `percents`, `start`
// seconds in.
std::vector<std::pair<double, int>> steady(double start, double every,
                                           const std::pair<int, int> &percents)
{
    std::vector<std::pair<double, int>> changes;
    for (int percent = percents.first; percent <= percents.second; percent++)
        changes.emplace_back(start + (every * (percent - percents.first)), percent);
    return changes;
}

std::vector<std::pair<double, int>> joined_changes(std::vector<std::pair<double, int>> first,
                                                   const std::vector<std::pair<double, int>> &then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// What the watcher is told of the job's times, at a moment of a job whose
// figure changed as each row has it: the time left at the pace of the last
// 30 s, told once the figure has changed twice over 3 s, rounded, and given
// way to a stall; the time the job was stopped not counted.
TEST(progress, tells_the_time_left_at_the_recent_pace_and_a_stall)
{
    const struct {
        const char *name;
        std::vector<std::pair<double, int>> changes;
        // When the job was stopped, and continued.
        std::vector<std::pair<double, double>> stops;
        double at;
        const char *told;
    } cases[] = {
        {"nothing shown yet", {}, {}, 5, "0:05 elapsed"},
        {"too soon to tell", steady(0, 1, {0, 2}), {}, 2.5, "0:02 elapsed"},
        {"steady", steady(0, 1, {0, 10}), {}, 10, "0:10 elapsed, about 1:30 left"},
        {"steady, a second under a minute",
         steady(0, 1, {50, 60}),
         {},
         10,
         "0:10 elapsed, about 0:40 left"},
        {"steady and slow, to the minute",
         steady(0, 10, {0, 3}),
         {},
         30,
         "0:30 elapsed, about 16:00 left"},
        {"past an hour, to five minutes",
         steady(0, 40, {0, 3}),
         {},
         120,
         "2:00 elapsed, about 1:05:00 left"},
        // A burst weighs as much as 30 s of the pace, not more.
        {"bursty",
         joined_changes(steady(0, 1, {0, 40}), {{41, 60}}),
         {},
         41,
         "0:41 elapsed, about 0:24 left"},
        {"slowing",
         joined_changes(steady(0, 1, {0, 30}), steady(33, 3, {31, 40})),
         {},
         60,
         "1:00 elapsed, about 3:00 left"},
        {"speeding up",
         joined_changes(steady(0, 3, {0, 20}), steady(60.5, 0.5, {21, 80})),
         {},
         90,
         "1:30 elapsed, about 0:10 left"},
        {"falling back, too soon to tell",
         joined_changes(steady(0, 1, {0, 50}), {{51, 10}}),
         {},
         52,
         "0:52 elapsed"},
        {"falling back, then told from there",
         joined_changes(steady(0, 1, {0, 50}), steady(51, 1, {10, 20})),
         {},
         61,
         "1:01 elapsed, about 1:20 left"},
        // More changes than are kept: the oldest give way.
        {"many changes", steady(0, 0.1, {0, 80}), {}, 8, "0:08 elapsed, about 0:02 left"},
        {"at 100, nothing left to tell", steady(0, 1, {90, 100}), {}, 10, "0:10 elapsed"},
        {"stalled after 10 s", steady(0, 1, {0, 10}), {}, 21, "0:21 elapsed, no progress for 0:11"},
        // Judged up to now, the pace slows while the figure stands still.
        {"not yet a stall", steady(0, 1, {0, 10}), {}, 19.5, "0:19 elapsed, about 3:00 left"},
        {"a stall is three times the longest wait",
         steady(0, 5, {0, 4}),
         {},
         34,
         "0:34 elapsed, about 14:00 left"},
        {"and then it is one", steady(0, 5, {0, 4}), {}, 36, "0:36 elapsed, no progress for 0:16"},
        {"stopped and continued, the stop not counted",
         steady(0, 1, {0, 10}),
         {{10.5, 300}},
         300.5,
         "0:11 elapsed, about 1:40 left"},
        {"stopped still", steady(0, 1, {0, 10}), {{10.5, 0}}, 300, "0:10 elapsed, about 1:40 left"},
    };
    constexpr long long second = 1'000'000;
    constexpr long long start = 1000 * second;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        progress_watch watch{};
        watch.started = start;
        auto at = [&](double seconds) { return start + static_cast<long long>(seconds * 1e6); };
        for (const auto &[when, percent] : c.changes)
            progress_changed(&watch, at(when), percent);
        for (const auto &[from, to] : c.stops) {
            progress_stopped(&watch, at(from));
            if (to > 0)
                progress_continued(&watch, at(to));
        }
        char told[times_capacity];
        EXPECT_EQ(c.told, std::string(told, format_times(&watch, at(c.at), told)));
    }
}

// A log is woken for the stall alone: when it would begin, in the clock's
// time, the time stopped added.
TEST(progress, says_when_a_stall_would_begin)
{
    constexpr long long second = 1'000'000;
    progress_watch watch{};
    EXPECT_EQ(0, progress_stall_starts(&watch));
    progress_changed(&watch, 100 * second, 10);
    EXPECT_EQ(110 * second, progress_stall_starts(&watch));
    // Three times the longest wait, where that is longer than 10 s.
    progress_changed(&watch, 105 * second, 20);
    progress_stopped(&watch, 106 * second);
    progress_continued(&watch, 109 * second);
    EXPECT_EQ((105 + 15 + 3) * second, progress_stall_starts(&watch));
    // 9 s of the job's since the last change, the 3 s stopped left out.
    progress_changed(&watch, 117 * second, 30);
    EXPECT_EQ((117 + 27) * second, progress_stall_starts(&watch));
    progress_changed(&watch, 140 * second, 100);
    EXPECT_EQ(0, progress_stall_starts(&watch));
}

TEST(format_duration, writes_minutes_and_seconds_and_hours_past_one)
{
    const struct {
        long long seconds;
        const char *shown;
    } cases[] = {{0, "0:00"},           {59, "0:59"},      {62, "1:02"},
                 {3599, "59:59"},       {3600, "1:00:00"}, {3723, "1:02:03"},
                 {360000, "100:00:00"}, {-5, "0:00"},      {1LL << 40, "9999:59:59"}};
    for (const auto &c : cases) {
        char out[16];
        EXPECT_EQ(c.shown, std::string(out, format_duration(c.seconds, out)));
    }
}

TEST(report_percent, gives_the_whole_percentage_of_a_report_line)
{
    std::vector<report_line_case> cases = report_line_cases();
    // A NUL byte is a byte like any other.
    cases.push_back({"[P 0.2\0"
                     "0000]"s,
                     -1});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.substr(0, 80));
        int percent = -1;
        int status = report_percent(c.line.data(), c.line.size(), &percent);
        EXPECT_EQ(c.percent < 0 ? -1 : 0, status);
        EXPECT_EQ(c.percent, percent);
    }
}

#define BAR_45 "[#########...........]  45%"
#define BAR_100 "[####################] 100%"
#define TIMES "  1:02 elapsed, about 1:15 left"

std::string bar(int percent, bool on_terminal)
{
    char out[bar_capacity];
    return {out, format_bar(percent, on_terminal, "1:02 elapsed, about 1:15 left", out)};
}

std::string bar_end(bool on_terminal, bool drawn)
{
    char out[bar_capacity];
    return {out, format_bar_end(on_terminal, drawn, out)};
}

// On a terminal, a redraw as wide as the longest, so that it covers the
// last whatever its times.
std::string padded(const std::string &line)
{
    return "\r" + line + std::string(static_cast<size_t>(bar_line_width) - line.size(), ' ');
}

TEST(format_bar, draws_a_line_of_a_log_or_a_redraw_on_a_terminal)
{
    EXPECT_EQ(BAR_45 TIMES "\n", bar(45, false));
    EXPECT_EQ("[....................]   0%" TIMES "\n", bar(0, false));
    EXPECT_EQ("[#...................]   8%" TIMES "\n", bar(8, false));
    EXPECT_EQ(padded(BAR_100 TIMES), bar(100, true));
    EXPECT_EQ(padded(BAR_45 TIMES), bar(45, true));
    EXPECT_EQ("", bar_end(false, true));
    EXPECT_EQ("\n", bar_end(true, true));
    EXPECT_EQ("", bar_end(true, false));
}

TEST(format_tab_progress, writes_each_state_with_its_figure)
{
    const struct {
        tab_state state;
        int percent;
        const char *written;
    } cases[] = {
        {tab_none, 45, "\033]9;4;0\033\\"},
        {tab_progress, 45, "\033]9;4;1;45\033\\"},
        {tab_error, 45, "\033]9;4;2;45\033\\"},
        {tab_indeterminate, -1, "\033]9;4;3\033\\"},
        {tab_paused, 100, "\033]9;4;4;100\033\\"},
        // A failure before the first figure is an error at 0.
        {tab_error, -1, "\033]9;4;2;0\033\\"},
    };
    for (const auto &c : cases) {
        char out[tab_progress_capacity];
        EXPECT_EQ(c.written, std::string(out, format_tab_progress(c.state, c.percent, out)));
    }
}

TEST(draws_tab_progress, knows_the_terminals_that_draw_it_and_nothing_between)
{
    // TMUX, STY or a TERM of screen overrides the variables of the terminal outside. Versions are
    // compared as decimal numbers: 0260400 counts as 260400 and draws, whereas read as octal it
    // would be 90368, below the refused 251203. TERM_PROGRAMX shows that a variable's name must
    // match up to its "=".
    const struct {
        std::vector<const char *> environment;
        bool draws;
    } cases[] = {
        {{"TERM=xterm-256color"}, false},
        {{"TERM=xterm-256color", "TERM_PROGRAM=WezTerm"}, true},
        {{"TERM_PROGRAM=ghostty"}, true},
        {{"WT_SESSION=1"}, true},
        {{"ConEmuANSI=ON"}, true},
        {{"ConEmuANSI=OFF"}, false},
        {{"TERM_FEATURES=T3LrMSc7UUw9Ts3BFGsSyHNoSxFP"}, true},
        {{"TERM_FEATURES=T3LrMSc7UUw9Ts3BFGsSyHNoSxF"}, false},
        {{"PTYXIS_VERSION=48.1"}, true},
        {{"PTYXIS_VERSION=47.9"}, false},
        {{"KONSOLE_VERSION=260400"}, true},
        {{"KONSOLE_VERSION=251203"}, false},
        {{"KONSOLE_VERSION=0260400"}, true},
        {{"TERM=tmux-256color", "TERM_PROGRAM=WezTerm", "TMUX=/tmp/tmux-0/default,1,0"}, false},
        {{"TERM_PROGRAM=WezTerm", "TMUX=/tmp/tmux-0/default,1,0"}, false},
        {{"TERM=screen", "WT_SESSION=1"}, false},
        {{"WT_SESSION=1", "STY=1.pts-0"}, false},
        {{"TERM_PROGRAMX=WezTerm"}, false},
    };
    for (const auto &c : cases) {
        std::vector<const char *> environment = c.environment;
        // Taken before the null terminator is added, since back() would then be that null pointer.
        SCOPED_TRACE(environment.back());
        environment.push_back(nullptr);
        EXPECT_EQ(c.draws, draws_tab_progress(environment.data()));
    }
}

} // namespace
