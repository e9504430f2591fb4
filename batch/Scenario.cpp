#include "Scenario.h"

#include "engine/OutputGuard.h"
#include "engine/TextUtilities.h"
#include "platform/Archive.h"
#include "platform/Cp1251.h"
#include "platform/ReportError.h"

#include <algorithm>
#include <string_view>

namespace batch {
namespace {

// The program writes scenarios in Windows-1251, but one typed in a Linux
// editor is UTF-8, and its Cyrillic names would otherwise be looked up as
// mojibake that names no table. A text counts as UTF-8 when it opens with
// the byte order mark, or when it has a byte above ASCII and all of it
// decodes to letters Windows-1251 has: Cyrillic in Windows-1251 almost
// never forms such UTF-8 (a capital or small letter would have to be
// followed by one of the code page's rare signs each time).
CString NamesInProgramText(const CString& bytes) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    const bool marked = std::string_view(bytes).starts_with(kByteOrderMark);
    const std::string_view text = marked ? std::string_view(bytes).substr(kByteOrderMark.size()) : bytes;
    const bool beyondAscii =
        std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (marked || beyondAscii)
        if (auto decoded = cp1251::FromWholeUtf8(text))
            return *decoded;
    return CString(text);
}

} // namespace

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
    return NamesInProgramText(result);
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
