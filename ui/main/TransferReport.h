#pragma once
// What a command of the main dialog did, told in Russian once it is over:
// a headline with the counts, the file (or the scenario's folder) and the
// time for the line under the options; a sentence for each table and the
// engine's remarks for the details.
#include "engine/TransferSummary.h"

#include <QString>
#include <QStringList>

namespace ui {

// How one table's transfer ended, as the dialog saw it.
enum class TransferEnd {
    Done,              // every record handled (some may be passed over by the mode)
    Failed,            // an error, reported on the spot, ended it
    Stopped,           // the user stopped it with Escape
    Refused,           // a record the database refused ended the import
    NotAnExchangeFile, // the chosen file is something else
};

struct SummaryText {
    QString headline;
    // When the command ended and how long it took: "12:03:04, 0,4 с".
    QString when;
    // The exchange file, or the folder of a scenario's files.
    QString place;
    // A sentence per table with its file, then the remarks.
    QStringList details;
};

class TransferReport {
public:
    TransferReport(bool import, bool scenario, const QString& place);

    void Add(const TransferSummary& summary, TransferEnd end);
    // Whether a table ended the whole command: the user stopped it, or a
    // refused record did. A scenario goes no further.
    bool EndsCommand() const;
    // The remarks of every table, in order.
    CStringArray Notes() const;
    // The text once the command is over, `milliseconds` after it began.
    SummaryText Finish(qint64 milliseconds) const;

    // One table's sentence: "Экспорт «Orders»: записей 350."
    static QString Describe(const TransferSummary& summary, TransferEnd end);

private:
    struct Table {
        TransferSummary summary;
        TransferEnd end;
    };
    QString Headline() const;

    bool m_import;
    bool m_scenario;
    QString m_place;
    std::vector<Table> m_tables;
};

} // namespace ui
