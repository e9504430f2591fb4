#include "CommandLine.h"

#include "Scenario.h"
#include "dao/StoreFactory.h"
#include "engine/TableTransfer.h"
#include "engine/TextUtilities.h"
#include "platform/Cp1251.h"
#include "platform/ReportError.h"

#include <optional>

namespace batch {

namespace {

enum class Key { NoView, Mode, Text };

struct Keyword {
    const char* upper;
    Key key;
    CString CommandLineRequest::*text = nullptr; // where a text value goes
};
// NOVIEW stands alone; every other keyword is followed by "=".
const Keyword kKeywords[] = {{"NOVIEW", Key::NoView},
                             {"MODE", Key::Mode},
                             {"TABLE", Key::Text, &CommandLineRequest::table},
                             {"INDEX", Key::Text, &CommandLineRequest::index},
                             {"WHERE", Key::Text, &CommandLineRequest::where},
                             {"DDTS", Key::Text, &CommandLineRequest::ddts},
                             {"DDT", Key::Text, &CommandLineRequest::ddt},
                             {"MDB", Key::Text, &CommandLineRequest::mdb}};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The keyword written at `at`, in capitals or all in lower case, and where
// its value starts.
const Keyword* KeywordAt(const CString& line, size_t at, size_t& valueStart) {
    for (const Keyword& k : kKeywords) {
        const size_t n = std::char_traits<char>::length(k.upper);
        if (line.size() - at < n)
            continue;
        bool upper = true, lower = true;
        for (size_t i = 0; i < n; ++i) {
            upper = upper && line[at + i] == k.upper[i];
            lower = lower && line[at + i] == static_cast<char>(k.upper[i] - 'A' + 'a');
        }
        if (!upper && !lower)
            continue;
        const size_t after = at + n;
        if (k.key == Key::NoView) {
            if (after == line.size() || IsBlank(line[after])) {
                valueStart = after;
                return &k;
            }
        } else if (after < line.size() && line[after] == '=') {
            valueStart = after + 1;
            return &k;
        }
    }
    return nullptr;
}

CString TrimmedEnd(CString text) {
    while (!text.empty() && IsBlank(text.back()))
        text.pop_back();
    return text;
}

CString Trimmed(const CString& text) {
    size_t from = 0;
    while (from < text.size() && IsBlank(text[from]))
        ++from;
    return TrimmedEnd(text.substr(from));
}

// A whole number from 0 to 31, digits only.
std::optional<int> ParseMode(const CString& text) {
    if (text.empty() || text.size() > 4)
        return std::nullopt;
    int mode = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        mode = mode * 10 + (c - '0');
    }
    if (mode > 31)
        return std::nullopt;
    return mode;
}

} // namespace

BOOL ParseCommandLine(const CString& line, CommandLineRequest& r) {
    using cp1251::Rus;
    r = CommandLineRequest{};
    // Keywords stand where an argument starts: at the start of the line or
    // after a space (the arguments are joined with spaces, and one argument
    // may hold a whole line as Windows passes it). A value runs to the next
    // keyword, the spaces inside it kept.
    struct Mark {
        size_t at, valueStart;
        const Keyword* keyword;
    };
    std::vector<Mark> marks;
    for (size_t at = 0; at < line.size();) {
        size_t valueStart = 0;
        const Keyword* k = (at == 0 || IsBlank(line[at - 1])) ? KeywordAt(line, at, valueStart) : nullptr;
        if (!k) {
            ++at;
            continue;
        }
        marks.push_back({at, valueStart, k});
        at = valueStart;
    }
    if (marks.empty())
        return FALSE;
    const auto stray = [&](const CString& text) {
        if (r.error.empty())
            r.error =
                Rus("В командной строке непонятный текст «") + text +
                Rus("»: ключевые слова MDB=, DDT=, DDTS=, TABLE=, INDEX=, WHERE=, MODE= и NOVIEW пишутся "
                    "заглавными или строчными буквами в начале аргумента.");
    };
    if (const CString before = Trimmed(line.substr(0, marks.front().at)); !before.empty())
        stray(before);
    bool tableGiven = false;
    for (size_t i = 0; i < marks.size(); ++i) {
        const size_t end = i + 1 < marks.size() ? marks[i + 1].at : line.size();
        const CString value = TrimmedEnd(line.substr(marks[i].valueStart, end - marks[i].valueStart));
        // A keyword given twice takes the later value.
        const Keyword& k = *marks[i].keyword;
        if (k.key == Key::Text) {
            r.*k.text = value;
            tableGiven = tableGiven || k.text == &CommandLineRequest::table;
        } else if (k.key == Key::NoView) {
            r.view = false;
            if (const CString rest = Trimmed(value); !rest.empty())
                stray(rest);
        } else if (auto mode = ParseMode(value)) {
            r.mode = *mode;
        } else if (r.error.empty()) {
            r.error = Rus("Неверный режим импорта MODE=«") + value +
                      Rus("»: нужно целое число от 0 до 31 (сумма: 1 обнулять поля, 2 добавлять записи, 4 "
                          "изменять записи, 8 отчет о найденных, 16 отчет о добавленных).");
        }
    }
    // An empty TABLE= would turn an export into an import that writes.
    if (tableGiven && r.table.empty() && r.error.empty())
        r.error = Rus(
            "TABLE= дано без имени таблицы: для экспорта назовите таблицу, для импорта не пишите TABLE=.");
    return !r.error.empty() || (!r.mdb.empty() && (!r.ddt.empty() || !r.ddts.empty()));
}

namespace {

struct Run {
    CString ddt, table;
};

bool RunOne(const CommandLineRequest& r, const Run& run, TransferView& view) {
    using cp1251::Rus;
    // A server URI's password is for the connection only, never shown.
    const CString shown = store::ShownName(r.mdb);
    CString description = run.table.empty()
                              ? Rus("Импорт данных:\nФайл MDB:\t") + shown + Rus("\nФайл DDT:\t") + run.ddt
                              : Rus("Экспорт данных:\nФайл MDB:\t") + shown + Rus("\nФайл DDT:\t") + run.ddt +
                                    Rus("\nТаблица:\t") + run.table + Rus("\nИндекс:\t") + r.index;
    CWnd* window = view.OpenProgress(description, r.view);
    CString error;
    bool ok = false;
    CDaoDatabase database;
    try {
        database.Open(r.mdb, FALSE, FALSE, "");
        CTableTransfer transfer(&database);
        transfer.SetNotifyWindow(window, WM_TRANSFER_PROGRESS, WM_TRANSFER_ABORT, 0);
        if (!r.ddts.empty())
            transfer.ProtectInputs({r.ddts});
        if (!run.table.empty())
            transfer.Export(run.table.c_str(), r.index.empty() ? nullptr : r.index.c_str(), run.ddt.c_str(),
                            r.where.c_str());
        else
            transfer.Import(run.ddt.c_str(), static_cast<UINT>(r.mode));
        // The outcome, not the result: records passed over because of the
        // mode make Import's result FALSE, yet they are what was asked.
        ok = transfer.Outcome() == TransferOutcome::Done;
        // The engine says nothing in these two cases; a run that nobody
        // watches must.
        if (transfer.NotAnExchangeFile())
            error = Rus("Файл \"") + run.ddt + Rus("\" не является файлом обмена.");
        else if (ok && transfer.PassedOver() > 0)
            view.ShowNote(Rus("Записей пропущено по режиму импорта (MODE=") + std::to_string(r.mode) +
                          "): " + std::to_string(transfer.PassedOver()) + ".");
    } catch (const CDEITDException& refused) {
        view.ShowRefusedRecord(refused);
    } catch (const CException& e) {
        error = e.GetErrorMessage();
    } catch (const std::bad_alloc&) {
        error = CMemoryException().GetErrorMessage();
    }
    try {
        database.Close();
    } catch (const CException& e) {
        if (error.empty())
            error = e.GetErrorMessage();
        ok = false;
    }
    if (!error.empty())
        view.ShowErrorText(error);
    view.CloseProgress();
    return ok && error.empty();
}

} // namespace

int RunCommandLine(const CommandLineRequest& r, TransferView& view) {
    if (!r.error.empty()) {
        ReportError(r.error);
        return 1;
    }
    std::vector<Run> runs;
    bool allOk = true;
    if (!r.ddts.empty()) {
        bool opened = false;
        const CString text = ReadScenario(r.ddts, &opened);
        if (!opened)
            return 1;
        if (text.empty()) {
            ReportError(
                cp1251::Rus("Сценарий \"") + r.ddts +
                cp1251::Rus("\" не называет ни одной таблицы (первая строка пуста): переносить нечего."));
            return 1;
        }
        // An empty name between others is a run without a table, that is,
        // an import.
        CTokenList list;
        list.SetText(text.c_str());
        for (int i = 0; i < list.GetCount(); ++i)
            runs.push_back({r.ddt + list.GetAt(i) + ".ddt", list.GetAt(i)});
    } else {
        runs.push_back({r.ddt, r.table});
    }
    for (const auto& run : runs) {
        if (view.StopRequested())
            return 1;
        view.BeginRun(run.table, run.ddt);
        const bool ok = RunOne(r, run, view);
        view.EndRun(ok);
        if (!ok)
            allOk = false;
    }
    return allOk ? 0 : 1;
}

} // namespace batch
