// The terminal's progress line, run lines and summary, from counts and
// times alone.
#include "batch/ProgressLine.h"

#include <gtest/gtest.h>

using batch::ProgressSnapshot;
using batch::RunOutcome;
using batch::RunResult;

namespace {

// The last two arguments are the seconds since the start and the second at which the percentage
// last changed; their difference is how long the percentage has stood still.
ProgressSnapshot Moment(const std::string& label, int percent, long records, double elapsed,
                        double percentAt) {
    ProgressSnapshot s;
    s.label = label;
    s.percent = percent;
    s.records = records;
    s.elapsed = elapsed;
    s.percentAt = percentAt;
    return s;
}

// Steps past each match by its length in bytes, so "█", three bytes in UTF-8, counts once. The
// piece must not be empty, or the search would stay at the same place for ever.
size_t Count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++n;
    return n;
}

} // namespace

TEST(ProgressLine, AWideTerminalShowsEveryPartInOrder) {
    // 45 % of the table in 10 s: 1234 records a second, and 55 % still to go
    // at that pace is 12 s and a fraction, of which 0,2 s have passed.
    const std::string line = batch::ProgressLine(Moment("Экспорт Клиенты", 45, 12340, 10.2, 10), 100);
    // 45 % fills 18 of the 40 cells. The rate is taken over the whole time, 12340 / 10.2 = 1209.8,
    // and the time left is 10 * 55 / 45 - 0.2 = 12.02 s.
    EXPECT_EQ(line, "Экспорт Клиенты  45% [██████████████████░░░░░░░░░░░░░░░░░░░░░░]  1 210 зап/с  "
                    "осталось 0:12");
}

TEST(ProgressLine, NeverFillsTheLastColumnAndDropsPartsFromTheEnd) {
    const ProgressSnapshot now = Moment("Импорт клиенты_москва.DDT", 7, 700, 3, 2.5);
    // One flag for each form of the line: no bar, bar alone, bar and rate, everything. Without
    // them the order rules in the loop would also pass for a line that never shows a part.
    bool sawEach[4] = {};
    for (int width = 0; width <= 160; ++width) {
        const std::string line = batch::ProgressLine(now, width);
        // Width 0 is treated apart because -1 cast to size_t would be a huge limit that any line
        // meets.
        ASSERT_LE(batch::Columns(line), static_cast<size_t>(width > 0 ? width - 1 : 0))
            << width << ": " << line;
        const bool bar = line.find('[') != std::string::npos;
        const bool rate = line.find("зап/с") != std::string::npos;
        const bool left = line.find("осталось") != std::string::npos;
        // The time left goes first, then the rate, then the bar.
        if (left) {
            EXPECT_TRUE(rate) << width;
        }
        if (rate) {
            EXPECT_TRUE(bar) << width;
        }
        if (width >= 6) {
            EXPECT_NE(line.find("7%"), std::string::npos) << width << ": " << line;
        }
        sawEach[0] |= !bar;
        sawEach[1] |= bar && !rate;
        sawEach[2] |= rate && !left;
        sawEach[3] |= left;
    }
    for (bool saw : sawEach)
        EXPECT_TRUE(saw);
}

TEST(ProgressLine, ALongLabelIsShortenedByCharactersNotBytes) {
    // 52 characters but 63 bytes, since each Cyrillic letter takes two. A third of the 59 usable
    // columns is 19, one of them for the ellipsis.
    const std::string label = "Экспорт " + std::string(40, 'x') + "Ёлки";
    const std::string line = batch::ProgressLine(Moment(label, 50, 5, 1, 1), 60);
    // A third of the line: 18 characters of the label and the ellipsis.
    EXPECT_EQ(line.rfind("Экспорт " + std::string(10, 'x') + "…  50% [", 0), 0u) << line;
    EXPECT_LE(batch::Columns(line), 59u);
}

TEST(ProgressLine, TheBarFollowsThePercentage) {
    struct Case {
        int percent;
        size_t filled;
    };
    // The cells are percent * 40 / 100 rounded down: 2 % gives 0.8 and none, 3 % gives 1.2 and
    // one, 99 % gives 39.6 and 39. Only 100 % fills the bar.
    for (const Case c : {Case{0, 0}, Case{2, 0}, Case{3, 1}, Case{50, 20}, Case{99, 39}, Case{100, 40}}) {
        const std::string line = batch::ProgressLine(Moment("T", c.percent, 1, 0, 0), 80);
        EXPECT_EQ(Count(line, "█"), c.filled) << c.percent;
        EXPECT_EQ(Count(line, "█") + Count(line, "░"), 40u) << c.percent;
    }
}

TEST(ProgressLine, RateAndTimeLeftWaitUntilTheyMeanSomething) {
    const std::string early = batch::ProgressLine(Moment("T", 0, 0, 0.1, 0), 80);
    EXPECT_NE(early.find("— зап/с"), std::string::npos) << early;
    EXPECT_NE(early.find("осталось —"), std::string::npos) << early;
    // 300 records in 2 s make 150 a second. The first 10 % took 1.5 s, so the other 90 % need 13.5
    // s, less the 0.5 s passed since.
    const std::string later = batch::ProgressLine(Moment("T", 10, 300, 2, 1.5), 80);
    EXPECT_NE(later.find("150 зап/с"), std::string::npos) << later;
    EXPECT_NE(later.find("осталось 0:13"), std::string::npos) << later;
}

TEST(ProgressLine, SecondsLeftCountDownFromTheLastPercentage) {
    struct Case {
        int percent;
        double percentAt, elapsed;
        std::optional<double> left;
    };
    // The estimate is percentAt * (100 - percent) / percent, less the time since percentAt. For 10
    // % at 2 s that is 18 s; at 40 s it would be 18 - 38 = -20, which is held at zero.
    const Case cases[] = {
        {0, 0, 5, std::nullopt},                    // nothing done yet
        {10, 0, 0, std::nullopt},                   // no time measured
        {10, 2, 2, 18.0},         {10, 2, 7, 13.0}, // five seconds passed since
        {10, 2, 40, 0.0},                           // slower than foreseen: never below zero
        {50, 30, 30, 30.0},       {100, 30, 31, 0.0},
    };
    for (const Case& c : cases) {
        ProgressSnapshot s = Moment("T", c.percent, 0, c.elapsed, c.percentAt);
        const auto left = batch::SecondsLeft(s);
        ASSERT_EQ(left.has_value(), c.left.has_value()) << c.percent << " " << c.elapsed;
        if (left) {
            EXPECT_DOUBLE_EQ(*left, *c.left) << c.percent << " " << c.elapsed;
        }
    }
}

TEST(ProgressText, NumbersTimesAndRussianPlurals) {
    // 11, 12 and 14 take the form of 5, also as the end of 111; otherwise the last digit decides,
    // so 21 and 101 go with 1.
    const std::pair<long, const char*> records[] = {
        {0, "0 записей"},       {1, "1 запись"},
        {2, "2 записи"},        {4, "4 записи"},
        {5, "5 записей"},       {11, "11 записей"},
        {12, "12 записей"},     {14, "14 записей"},
        {21, "21 запись"},      {22, "22 записи"},
        {111, "111 записей"},   {101, "101 запись"},
        {1234, "1 234 записи"}, {1000000, "1 000 000 записей"},
        {-5, "-5 записей"},
    };
    for (const auto& [n, text] : records)
        EXPECT_EQ(batch::RecordCount(n), text) << n;
    // One decimal is shown below ten seconds, but 9.96 would round to 10,0 and so goes over to
    // whole seconds. From an hour on seconds are dropped: 7384 s is 2 h 3 min 4 s.
    const std::pair<double, const char*> durations[] = {
        {0, "0,0 с"},         {0.04, "0,0 с"},      {0.44, "0,4 с"},     {9.94, "9,9 с"},
        {9.96, "10 с"},       {59.4, "59 с"},       {125, "2 мин 05 с"}, {3599, "59 мин 59 с"},
        {3600, "1 ч 00 мин"}, {7384, "2 ч 03 мин"}, {-3, "0,0 с"},
    };
    for (const auto& [seconds, text] : durations)
        EXPECT_EQ(batch::Duration(seconds), text) << seconds;
    // Rounding comes before the split into minutes, so 59.6 gives 1:00 and not 0:60. Hours run on
    // past a day.
    const std::pair<double, const char*> clocks[] = {
        {0, "0:00"}, {12.4, "0:12"}, {59.6, "1:00"}, {3599, "59:59"}, {3600, "1:00:00"}, {90061, "25:01:01"},
    };
    for (const auto& [seconds, text] : clocks)
        EXPECT_EQ(batch::Clock(seconds), text) << seconds;
}

TEST(ProgressText, RunLinesAndTheSummarySayHowEachRunEnded) {
    const RunOutcome clients{"Экспорт Клиенты", 600, 0.42, RunResult::Done};
    const RunOutcome goods{"Экспорт Товары", 12, 1.5, RunResult::Failed};
    const RunOutcome stock{"Экспорт Склад", 301, 75, RunResult::Stopped};
    EXPECT_EQ(batch::RunLine(clients), "Экспорт Клиенты: 600 записей за 0,4 с — выполнено");
    EXPECT_EQ(batch::RunLine(goods), "Экспорт Товары: 12 записей за 1,5 с — сбой");
    EXPECT_EQ(batch::RunLine(stock), "Экспорт Склад: 301 запись за 1 мин 15 с — прервано");

    // The time is the one passed in, not the sum of the runs, which would be 0.84 s here.
    EXPECT_EQ(batch::SummaryLine({clients, clients}, 0.9),
              "Итого: 2 переноса, 1 200 записей за 0,9 с; все выполнены");
    // Failed and stopped runs add their records too: 600 + 12 + 301 + 12 = 925. A label is listed
    // once for each run, so it can repeat.
    EXPECT_EQ(batch::SummaryLine({clients, goods, stock, goods}, 80),
              "Итого: 4 переноса, 925 записей за 1 мин 20 с; выполнено 1 из 4; "
              "сбой: Экспорт Товары, Экспорт Товары; прервано: Экспорт Склад");
    EXPECT_EQ(batch::SummaryLine({goods}, 2), "Итого: 1 перенос, 12 записей за 2,0 с; выполнено 0 из 1; "
                                              "сбой: Экспорт Товары");
}
