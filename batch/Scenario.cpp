#include "Scenario.h"

#include "engine/OutputGuard.h"
#include "engine/TextUtilities.h"
#include "platform/Archive.h"
#include "platform/ReportError.h"

namespace batch {

CString ReadScenario(const CString& path, bool* opened) {
    if (opened)
        *opened = false;
    CFile file;
    CFileException error;
    if (!file.Open(path, CFile::modeRead, &error)) {
        error.ReportError();
        return {};
    }
    CString result, line;
    try {
        CArchive ar(&file, CArchive::load);
        while (ar.ReadString(line) && !line.empty()) {
            result += line;
            result += ',';
        }
        ar.Close();
        file.Close();
    } catch (const CException& e) {
        e.ReportError(); // a read error part way: the file is not a usable list
        return {};
    } catch (const std::bad_alloc&) {
        CMemoryException().ReportError();
        return {};
    }
    if (opened)
        *opened = true;
    if (!result.empty())
        result.pop_back();
    return result;
}

void WriteScenario(const CString& path, const CString& text, const CDaoDatabase* openDatabase) {
    if (const CString refusal = OutputOverwritesInput(path, openDatabase); !refusal.empty()) {
        ReportError(refusal);
        return;
    }
    CTokenList list;
    list.SetText(text.c_str());
    CFile file;
    CFileException error;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite, &error)) {
        error.ReportError();
        return;
    }
    try {
        CArchive ar(&file, CArchive::store);
        for (int i = 0; i < list.GetCount(); ++i) {
            ar.WriteString(list.GetAt(i));
            ar.WriteString("\r\n");
        }
        ar.Close();
        file.Close();
    } catch (const CException& e) {
        e.ReportError();
    }
}

} // namespace batch
