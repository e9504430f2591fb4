/*
 * Collects the outcome of each table in a command and turns it into Russian text. Add stores the
 * tables in the order of transfer; Finish, called once at the end, builds the headline, the time,
 * a sentence per table and the remarks. Describe words a single table, and Headline either reuses
 * that sentence or sums up a scenario.
 */
#include "TransferReport.h"

#include "ui/controls/Text.h"

#include <QTime>

namespace ui {
namespace {

QString Tr(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QString Quoted(const CString& name) {
    return Tr("«%1»").arg(ToQString(name));
}

// What became of the records read: the four outcomes, always all four, so
// that a zero is seen to be one.
QString Outcomes(long changed, long added, long passedOver, long refused) {
    return Tr("изменено %1, добавлено %2, пропущено %3, отвергнуто %4")
        .arg(changed)
        .arg(added)
        .arg(passedOver)
        .arg(refused);
}

// Below 100 ms one decimal could round to zero, so a bound is given instead; 400 gives "0,4 с".
// The point is replaced because QString::number ignores the locale.
QString Seconds(qint64 milliseconds) {
    if (milliseconds < 100)
        return Tr("< 0,1 с");
    return QString::number(static_cast<double>(milliseconds) / 1000.0, 'f', 1).replace(u'.', u',') + Tr(" с");
}

} // namespace

TransferReport::TransferReport(bool import, bool scenario, const QString& place)
    : m_import(import), m_scenario(scenario), m_place(place) {}

void TransferReport::Add(const TransferSummary& summary, TransferEnd end) {
    m_tables.push_back({summary, end});
}

// Only the last table is looked at, so this is meant to be asked after each Add. A failed table
// does not count as an end, and neither does an empty report.
bool TransferReport::EndsCommand() const {
    return !m_tables.empty() &&
           (m_tables.back().end == TransferEnd::Stopped || m_tables.back().end == TransferEnd::Refused);
}

CStringArray TransferReport::Notes() const {
    CStringArray notes;
    for (const Table& table : m_tables)
        notes.insert(notes.end(), table.summary.notes.begin(), table.summary.notes.end());
    return notes;
}

// Export sentences count records alone; import sentences add the four outcomes. For an interrupted
// transfer the count reached stands beside the stated one, such as 120 of 350.
QString TransferReport::Describe(const TransferSummary& s, TransferEnd end) {
    const QString table = Quoted(s.table);
    if (!s.import) {
        switch (end) {
        case TransferEnd::Done:
            return Tr("Экспорт %1: записей %2.").arg(table).arg(s.records);
        case TransferEnd::Stopped:
            return Tr("Экспорт %1 прерван: записей в файле %2 из %3 по заголовку.")
                .arg(table)
                .arg(s.records)
                .arg(s.stated);
        default:
            // Both counts at zero mean there are no figures worth telling, so the sentence says
            // only that the export was not carried out.
            if (s.records == 0 && s.stated == 0)
                return Tr("Экспорт %1 не выполнен.").arg(table);
            return Tr("Экспорт %1 не завершен: записей в файле %2 из %3 по заголовку.")
                .arg(table)
                .arg(s.records)
                .arg(s.stated);
        }
    }
    const QString outcomes = Outcomes(s.changed, s.added, s.passedOver, s.refused);
    switch (end) {
    // This sentence leaves out the table name and the counts, and so does not depend on the
    // summary at all.
    case TransferEnd::NotAnExchangeFile:
        return Tr("Импорт не выполнен: файл не является файлом обмена.");
    case TransferEnd::Done:
        return Tr("Импорт %1: %2.").arg(table, outcomes);
    case TransferEnd::Stopped:
        return Tr("Импорт %1 прерван: прочитано записей %2 из %3; %4.")
            .arg(table)
            .arg(s.records)
            .arg(s.stated)
            .arg(outcomes);
    case TransferEnd::Refused:
        return Tr("Импорт %1 остановлен отвергнутой записью: прочитано записей %2 из %3; %4.")
            .arg(table)
            .arg(s.records)
            .arg(s.stated)
            .arg(outcomes);
    case TransferEnd::Failed:
        // Leaves the switch for the shared ending below, which words the failure by whether a
        // table name is known.
        break;
    }
    // An empty name would show as bare quotation marks followed by counts, so the short sentence
    // is used.
    if (s.table.empty())
        return Tr("Импорт не выполнен.");
    return Tr("Импорт %1 не завершен: прочитано записей %2 из %3; %4.")
        .arg(table)
        .arg(s.records)
        .arg(s.stated)
        .arg(outcomes);
}

// A single transfer is told by its first table's own sentence, and gives an empty headline if none
// was added. A scenario gets totals over its tables, with a wording that depends on how the last
// one ended.
QString TransferReport::Headline() const {
    if (!m_scenario) {
        if (m_tables.empty())
            return QString();
        return Describe(m_tables.front().summary, m_tables.front().end);
    }
    if (m_tables.empty())
        return Tr("Сценарий: ни одной его таблицы нет в базе.");
    long records = 0, changed = 0, added = 0, passedOver = 0, refused = 0;
    int failed = 0;
    for (const Table& table : m_tables) {
        records += table.summary.records;
        changed += table.summary.changed;
        added += table.summary.added;
        passedOver += table.summary.passedOver;
        refused += table.summary.refused;
        // Stopped and refused tables are left out of this count because the opening words of the
        // headline already name them.
        if (table.end == TransferEnd::Failed || table.end == TransferEnd::NotAnExchangeFile)
            ++failed;
    }
    // Counts every table added, including failed ones and the one that ended the command: two
    // complete tables and a third stopped give 3.
    const int count = static_cast<int>(m_tables.size());
    QString text;
    if (EndsCommand()) {
        const QString last = Quoted(m_tables.back().summary.table);
        text = m_tables.back().end == TransferEnd::Stopped
                   ? (m_import ? Tr("Сценарий: импорт прерван на таблице %1")
                               : Tr("Сценарий: экспорт прерван на таблице %1"))
                         .arg(last)
                   : Tr("Сценарий: импорт остановлен отвергнутой записью таблицы %1").arg(last);
        text += Tr("; таблиц %1").arg(count);
    } else {
        text = (m_import ? Tr("Сценарий: импорт, таблиц %1") : Tr("Сценарий: экспорт, таблиц %1")).arg(count);
    }
    // An import tells its four outcomes and an export its records, so one of the two sets of
    // totals goes unused.
    if (m_import)
        text += Tr("; ") + Outcomes(changed, added, passedOver, refused);
    else
        text += Tr(", записей %1").arg(records);
    if (failed > 0)
        text += Tr("; с ошибками: %1").arg(failed);
    return text + u'.';
}

SummaryText TransferReport::Finish(qint64 milliseconds) const {
    SummaryText text;
    text.headline = Headline();
    // The clock is read here, so Finish has to be called as the command ends for the time to be
    // right; the duration comes from the caller.
    text.when = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + Tr(", ") + Seconds(milliseconds);
    text.place = m_place;
    for (const Table& table : m_tables)
        text.details << Describe(table.summary, table.end) + u' ' +
                            Tr("Файл: %1").arg(ToQString(table.summary.file));
    const CStringArray notes = Notes();
    // The heading is added only when there are remarks, so the tooltip does not end in an empty
    // section.
    if (!notes.empty()) {
        text.details << Tr("Замечания:");
        for (const CString& note : notes)
            text.details << ToQString(note);
    }
    return text;
}

} // namespace ui
