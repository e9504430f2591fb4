#pragma once
// What a console transfer shows on a terminal, as text made from counts and
// times alone: the line redrawn in place while a table moves, the line left
// when it is done, and the summary after several of them. Everything is
// UTF-8, measured in characters (one terminal column each).
#include <optional>
#include <string>
#include <vector>

namespace batch {

// One moment of a run.
struct ProgressSnapshot {
    std::string label;    // what moves: "Экспорт Клиенты"
    int percent = 0;      // the engine's last percentage, 0 to 100
    long records = 0;     // records handled so far
    double elapsed = 0;   // seconds since the run started
    double percentAt = 0; // seconds from the start to the last percentage
};

// The line for a terminal `width` columns wide: the label, the percentage, a
// bar, records per second and the time left, in that order of importance;
// what does not fit in width - 1 columns (the last one would wrap on some
// terminals) is left out from the end, and a long label is shortened.
std::string ProgressLine(const ProgressSnapshot& now, int width);

// Seconds still to go, from how long the percentage reached so far took;
// nothing before the first percentage.
std::optional<double> SecondsLeft(const ProgressSnapshot& now);

enum class RunResult { Done, Failed, Stopped };

struct RunOutcome {
    std::string label;
    long records = 0;
    double seconds = 0;
    RunResult result = RunResult::Done;
};

// "Экспорт Клиенты: 600 записей за 0,4 с — выполнено".
std::string RunLine(const RunOutcome& run);
// After several runs: the records and time of them all and how each ended
// (the failed and stopped ones by name).
std::string SummaryLine(const std::vector<RunOutcome>& runs, double seconds);

// Pieces of the lines, shared with their tests.
std::string Duration(double seconds); // "0,4 с", "12 с", "3 мин 05 с", "1 ч 02 мин"
std::string Clock(double seconds);    // "0:12", "1:02:03"
std::string Grouped(long number);     // "1 234 567"
// "1 запись", "3 записи", "5 записей".
std::string RecordCount(long number);
size_t Columns(const std::string& utf8);

} // namespace batch
