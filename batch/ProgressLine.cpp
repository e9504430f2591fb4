/*
 * Builds the progress line, the line for a finished run and the summary as UTF-8 text, without
 * printing anything. ProgressLine fits its parts to the given width, dropping the time left first,
 * then the rate, then the bar. Widths are counted in characters and not bytes, because the
 * Cyrillic letters and bar blocks take several bytes each. RunLine and SummaryLine share the
 * number, duration and result wording.
 */
#include "ProgressLine.h"

#include "engine/TextUtilities.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace batch {
namespace {

constexpr int kShortestBar = 10;
constexpr int kLongestBar = 40;
// Below half a second the rate says more about the start than the table.
constexpr double kSecondsBeforeRate = 0.5;

// In UTF-8 the bytes after a character's first have the form 10xxxxxx; the others start a
// character.
bool StartsCharacter(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

// At most `columns` characters; a shortened text ends in "…".
std::string Shortened(const std::string& utf8, size_t columns) {
    if (Columns(utf8) <= columns)
        return utf8;
    if (columns == 0)
        return {};
    // Stops before the character that would take the place of the ellipsis, so no character is
    // split: "Экспорт Клиенты" in 12 columns keeps 11 characters and becomes "Экспорт Кли…".
    size_t kept = 0;
    size_t end = 0;
    while (end < utf8.size()) {
        if (StartsCharacter(utf8[end])) {
            if (kept == columns - 1)
                break;
            ++kept;
        }
        ++end;
    }
    return utf8.substr(0, end) + "…";
}

std::string PaddedLeft(const std::string& text, size_t columns) {
    const size_t have = Columns(text);
    return have >= columns ? text : std::string(columns - have, ' ') + text;
}

// ProgressLine passes the percentage unclamped, so the clamp here keeps the filled part within the
// bar.
std::string Bar(int percent, int width) {
    // Rounded down, so that the bar is full only when the table is.
    const int filled = std::clamp(percent * width / 100, 0, width);
    std::string bar = "[";
    for (int i = 0; i < width; ++i)
        bar += i < filled ? "█" : "░";
    return bar + "]";
}

const char* ResultWord(RunResult result) {
    switch (result) {
    case RunResult::Done:
        return "выполнено";
    case RunResult::Failed:
        return "сбой";
    case RunResult::Stopped:
        return "прервано";
    }
    // Reached only by a value outside the enumeration.
    return "";
}

std::string Names(const std::vector<RunOutcome>& runs, RunResult result) {
    std::string names;
    for (const RunOutcome& run : runs) {
        if (run.result != result)
            continue;
        if (!names.empty())
            names += ", ";
        names += run.label;
    }
    return names;
}

} // namespace

size_t Columns(const std::string& utf8) {
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), StartsCharacter));
}

std::string Grouped(long number) {
    // Widened before the sign is dropped, because the lowest value of a 32-bit long has no
    // positive counterpart.
    std::string digits = std::to_string(number < 0 ? -static_cast<long long>(number) : number);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A space goes in wherever a multiple of three digits remains: 1234567 becomes "1 234
        // 567".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ' ';
        grouped += digits[i];
    }
    return number < 0 ? "-" + grouped : grouped;
}

std::string RecordCount(long number) {
    return Grouped(number) + " " + PluralForm(number, "запись", "записи", "записей");
}

std::string Clock(double seconds) {
    // Negative times count as zero. 65 seconds give "1:05" and 3725 give "1:02:05".
    const long total = std::lround(std::max(0.0, seconds));
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

std::string Duration(double seconds) {
    seconds = std::max(0.0, seconds);
    char text[48];
    // From 9.95 on, rounding to tenths would give "10,0", so the whole-second form takes over
    // there.
    if (seconds < 9.95) {
        // A decimal comma, as everywhere in the program's texts.
        const long tenths = std::lround(seconds * 10);
        std::snprintf(text, sizeof text, "%ld,%ld с", tenths / 10, tenths % 10);
        return text;
    }
    // Rounded before the unit is chosen: 59.6 seconds become 60 and read "1 мин 00 с", not "60 с".
    const long total = std::lround(seconds);
    if (total < 60)
        std::snprintf(text, sizeof text, "%ld с", total);
    else if (total < 3600)
        std::snprintf(text, sizeof text, "%ld мин %02ld с", total / 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld ч %02ld мин", total / 3600, total / 60 % 60);
    return text;
}

std::optional<double> SecondsLeft(const ProgressSnapshot& now) {
    if (now.percent >= 100)
        return 0.0;
    // Without progress there is no speed to judge by, and a percentage of zero would be a divisor
    // below.
    if (now.percent <= 0 || now.percentAt <= 0)
        return std::nullopt;
    // Assumes the rest goes at the average speed so far, less the time since the percentage
    // arrived: 25% reached at 10 s leaves 30 s, and at 12 s elapsed the answer is 28.
    const double forTheRest = now.percentAt * (100 - now.percent) / now.percent;
    return std::max(0.0, forTheRest - (now.elapsed - now.percentAt));
}

std::string ProgressLine(const ProgressSnapshot& now, int width) {
    // One column stays free, because a line that fills the last one can wrap, and a carriage
    // return would then go back only to the start of the lower row.
    const size_t room = width > 1 ? static_cast<size_t>(width - 1) : 0;
    // Padded to the width of "100%", so that the bar does not shift as digits are added.
    const std::string percent = PaddedLeft(std::to_string(std::clamp(now.percent, 0, 100)) + "%", 4);
    const std::string rate =
        now.elapsed >= kSecondsBeforeRate
            ? Grouped(std::lround(static_cast<double>(now.records) / now.elapsed)) + " зап/с"
            : std::string("— зап/с");
    const std::optional<double> left = SecondsLeft(now);
    const std::string timeLeft = "осталось " + (left ? Clock(*left) : std::string("—"));
    // A label takes at most a third of a wide line, so that the rest shows.
    const std::string label = Shortened(now.label, std::max<size_t>(12, room / 3));

    const std::string head = label + " " + percent + " ";
    // Tried from longest to shortest; the first tail that leaves room for the shortest bar wins.
    for (const std::string& tail : {"  " + rate + "  " + timeLeft, "  " + rate, std::string()}) {
        const size_t fixed = Columns(head) + Columns(tail) + 2; // the bar's brackets
        if (fixed + kShortestBar > room)
            continue;
        // With a width of 80 there is room for 79; a head of 21 columns and a tail of 28 make 51
        // with the brackets, so the bar gets 28.
        const int bar = static_cast<int>(std::min<size_t>(kLongestBar, room - fixed));
        return head + Bar(now.percent, bar) + tail;
    }
    // No room for a bar: the label, as much of it as fits, and the percentage.
    if (room >= Columns(percent) + 2)
        return Shortened(now.label, room - Columns(percent) - 1) + " " + percent;
    // Fewer than six columns remain here, too few for a label, so the percentage stands alone and
    // is cut if need be.
    return Shortened(percent, room);
}

std::string RunLine(const RunOutcome& run) {
    return run.label + ": " + RecordCount(run.records) + " за " + Duration(run.seconds) + " — " +
           ResultWord(run.result);
}

std::string SummaryLine(const std::vector<RunOutcome>& runs, double seconds) {
    long records = 0;
    long done = 0;
    for (const RunOutcome& run : runs) {
        records += run.records;
        // The comparison adds 1 for a completed run and 0 otherwise.
        done += run.result == RunResult::Done;
    }
    const long count = static_cast<long>(runs.size());
    std::string line = "Итого: " + Grouped(count) + " " +
                       PluralForm(count, "перенос", "переноса", "переносов") + ", " + RecordCount(records) +
                       " за " + Duration(seconds) + "; ";
    if (done == count)
        return line + (count == 1 ? "выполнен" : "все выполнены");
    line += "выполнено " + Grouped(done) + " из " + Grouped(count);
    // Failed runs are named before stopped ones, and a group without runs is left out: one failure
    // in three gives "выполнено 2 из 3; сбой: " and its label.
    for (const RunResult result : {RunResult::Failed, RunResult::Stopped}) {
        const std::string names = Names(runs, result);
        if (!names.empty())
            line += std::string("; ") + ResultWord(result) + ": " + names;
    }
    return line;
}

} // namespace batch
