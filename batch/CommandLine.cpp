#include "CommandLine.h"

#include "Scenario.h"
#include "dao/StoreFactory.h"
#include "engine/TableTransfer.h"
#include "engine/TextUtilities.h"
#include "platform/Cp1251.h"

#include <cstdlib>

namespace batch {

namespace {

// Keywords are marked in this order, each at its first occurrence only, by
// turning the character before it into the separator.
const char* const kKeywords[] = {"NOVIEW", "noview", "TABLE", "table", "INDEX", "index", "WHERE", "where",
                                 "MODE",   "mode",   "DDTS",  "ddts",  "DDT",   "ddt",   "MDB",   "mdb"};

CString ValueFrom(const CString& token, size_t start) {
    return token.size() > start ? token.substr(start) : CString();
}

bool StartsWith(const CString& upper, const char* keyword) {
    return upper.rfind(keyword, 0) == 0;
}

} // namespace

BOOL ParseCommandLine(const CString& commandLine, CommandLineRequest& r) {
    r = CommandLineRequest{};
    if (commandLine.empty())
        return FALSE;
    CString buffer = commandLine;
    for (const char* keyword : kKeywords) {
        const size_t at = buffer.find(keyword);
        if (at != CString::npos && at > 0)
            buffer[at - 1] = '$';
    }
    size_t pos = 0;
    while (pos < buffer.size()) {
        const size_t start = buffer.find_first_not_of('$', pos);
        if (start == CString::npos)
            break;
        size_t end = buffer.find('$', start);
        if (end == CString::npos)
            end = buffer.size();
        const CString token = buffer.substr(start, end - start);
        pos = end;
        const CString upper = MakeUpperRus(token.substr(0, 6));
        if (MakeUpperRus(token) == "NOVIEW")
            r.view = false;
        else if (StartsWith(upper, "TABLE"))
            r.table = ValueFrom(token, 6);
        else if (StartsWith(upper, "INDEX"))
            r.index = ValueFrom(token, 6);
        else if (StartsWith(upper, "WHERE"))
            r.where = ValueFrom(token, 6);
        else if (StartsWith(upper, "MODE"))
            r.mode = std::atoi(ValueFrom(token, 5).c_str());
        else if (StartsWith(upper, "DDTS"))
            r.ddts = ValueFrom(token, 5);
        else if (StartsWith(upper, "DDT"))
            r.ddt = ValueFrom(token, 4);
        else if (StartsWith(upper, "MDB"))
            r.mdb = ValueFrom(token, 4);
    }
    return !r.mdb.empty() && (!r.ddt.empty() || !r.ddts.empty());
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
        if (!run.table.empty())
            ok = transfer.Export(run.table.c_str(), r.index.empty() ? nullptr : r.index.c_str(),
                                 run.ddt.c_str(), r.where.c_str());
        else {
            ok = transfer.Import(run.ddt.c_str(), static_cast<UINT>(r.mode));
            // The engine says nothing in these two cases; a run that nobody
            // watches must.
            if (transfer.NotAnExchangeFile())
                error = Rus("Файл \"") + run.ddt + Rus("\" не является файлом обмена.");
            else if (!ok && transfer.ReadWholeFile() && transfer.PassedOver() > 0) {
                // Records passed over because of the mode are what was asked.
                view.ShowNote(Rus("Записей пропущено по режиму импорта (MODE=") + std::to_string(r.mode) +
                              "): " + std::to_string(transfer.PassedOver()) + ".");
                ok = true;
            }
        }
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
    std::vector<Run> runs;
    bool allOk = true;
    if (!r.ddts.empty()) {
        bool opened = false;
        const CString text = ReadScenario(r.ddts, &opened);
        if (!opened)
            return 1;
        // A file without a single name lists nothing; an empty name between
        // others is a run without a table, that is, an import.
        if (!text.empty()) {
            CTokenList list;
            list.SetText(text.c_str());
            for (int i = 0; i < list.GetCount(); ++i)
                runs.push_back({r.ddt + list.GetAt(i) + ".ddt", list.GetAt(i)});
        }
    } else {
        runs.push_back({r.ddt, r.table});
    }
    for (const auto& run : runs) {
        if (view.StopRequested())
            return 1;
        if (!RunOne(r, run, view))
            allOk = false;
    }
    return allOk ? 0 : 1;
}

} // namespace batch
