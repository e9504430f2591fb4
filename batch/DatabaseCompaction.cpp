/*
 * Runs the compaction of a Jet database and reports on it. The engine calls back with a percentage
 * and a record count, which are drawn over one another on a terminal and ignored elsewhere. After
 * success come two lines with the counts and sizes; after an exception the message goes to `err`
 * and the status is 1.
 */
#include "DatabaseCompaction.h"

#include "ConsoleOutput.h"
#include "dao/jet/Compaction.h"
#include "platform/Cp1251.h"
#include "platform/Exceptions.h"

#include <string>
#include <unistd.h>

namespace batch {
namespace {

// Gives the exact count and the size in units of 1024 * 1024 bytes: 1572864 becomes "1572864 байт
// (1.5 МБ)".
std::string Size(std::uint64_t bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return std::to_string(bytes) + " байт (" + text + " МБ)";
}

} // namespace

int CompactDatabaseFile(const CString& source, const CString& target, std::FILE* out, std::FILE* err) {
    const bool terminal = ::isatty(fileno(out)) != 0;
    ConsoleOutput output(out);
    const std::string label = "Сжатие " + cp1251::ToUtf8(source);
    bool drawn = false;
    const auto progress = [&](int percent, long records) {
        if (!terminal)
            return;
        output.WriteUtf8("\r" + label + ": " + std::to_string(percent) + "%, записей " +
                         std::to_string(records));
        // The progress text has no line end, so without a flush it could sit in the buffer unseen.
        std::fflush(out);
        drawn = true;
    };
    store::jet::CompactionResult result;
    try {
        result = store::jet::CompactDatabase(source, target, progress);
    } catch (const CException& e) {
        // Ends the progress line, so that the message does not run on after it.
        if (drawn)
            output.WriteUtf8("\n");
        output.Finish(err);
        PrintError(err, e.GetErrorMessage());
        return 1;
    } catch (const std::bad_alloc&) {
        if (drawn)
            output.WriteUtf8("\n");
        output.Finish(err);
        PrintError(err, cp1251::Rus("Сжатие прервано: не хватает памяти. Исходный файл не изменен."));
        return 1;
    }
    if (drawn)
        output.WriteUtf8("\n");
    const std::uint64_t before = result.sizeBefore, after = result.sizeAfter;
    // The new size as a share of the old: 4 MB down to 1 MB gives "25". An old size of zero gives
    // 100 instead of a division by zero.
    char share[32];
    std::snprintf(share, sizeof share, "%.0f",
                  before > 0 ? 100.0 * static_cast<double>(after) / before : 100.0);
    output.WriteUtf8(label + ": готово. Таблиц " + std::to_string(result.tables) + ", записей " +
                     std::to_string(result.records) + ".\n");
    output.WriteUtf8("Размер до сжатия: " + Size(before) + ", после: " + Size(after) + " (" + share + "%)" +
                     (target.empty() ? "" : ", новый файл " + cp1251::ToUtf8(target)) + ".\n");
    return output.Finish(err) ? 0 : 1;
}

} // namespace batch
