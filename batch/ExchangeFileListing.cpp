#include "ExchangeFileListing.h"

#include "ConsoleOutput.h"
#include "engine/ExchangeHeader.h"
#include "platform/Cp1251.h"

#include <optional>

namespace batch {
namespace {

using cp1251::Rus;

CString Joined(const CStringArray& names) {
    CString line;
    for (const CString& name : names)
        line += "\t" + name;
    return line;
}

CString CsvField(const CString& text) {
    if (text.empty())
        return "\"\"";
    if (text.find_first_of(",\"\r\n") == CString::npos)
        return text;
    CString quoted = "\"";
    for (const char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

CString CsvValue(const COleVariant& value) {
    if (value.vt != VT_BSTR && (value.IsNull() || value.IsEmpty() || CameWithoutData(value)))
        return {};
    const std::optional<CString> text = VariantToText(value);
    return text ? CsvField(*text) : CString();
}

// Opens the file and reads its header; FALSE after telling `err` why not.
bool OpenExchangeFile(const CString& path, CFile& file, std::optional<CArchive>& ar, ExchangeHeader& header,
                      std::FILE* err) {
    CFileException error;
    if (!file.Open(path, CFile::modeRead, &error)) {
        PrintError(err, error.GetErrorMessage());
        return false;
    }
    ar.emplace(&file, CArchive::load, 4096);
    if (!ReadExchangeHeader(*ar, header)) {
        PrintError(err, Rus("Файл \"") + path + Rus("\" не является файлом обмена."));
        return false;
    }
    return true;
}

// Runs a look-up, turning what it throws into a message and status 1.
template <typename LookUp> int Guarded(std::FILE* err, LookUp&& lookUp) {
    try {
        return lookUp();
    } catch (const CException& e) {
        PrintError(err, e.GetErrorMessage());
    } catch (const std::bad_alloc&) {
        PrintError(err, CMemoryException().GetErrorMessage());
    }
    return 1;
}

} // namespace

int ShowExchangeHeader(const CString& path, std::FILE* out, std::FILE* err) {
    return Guarded(err, [&] {
        CFile file;
        std::optional<CArchive> ar;
        ExchangeHeader header;
        if (!OpenExchangeFile(path, file, ar, header, err))
            return 1;
        ConsoleOutput output(out);
        output.Write(Rus("Файл:\t") + path + "\n");
        output.Write(Rus("Таблица:\t") + header.table + "\n");
        output.Write(Rus("Индекс:\t") + header.index + "\n");
        output.Write(Rus("Полей индекса:\t") + std::to_string(header.indexFields.size()) + "\n");
        output.Write(Rus("Поля индекса:") + Joined(header.indexFields) + "\n");
        output.Write(Rus("Полей данных:\t") + std::to_string(header.fields.size()) + "\n");
        output.Write(Rus("Поля данных:") + Joined(header.fields) + "\n");
        output.Write(Rus("Количество записей:\t") + std::to_string(header.recordCount) + "\n");
        return output.Finish(err) ? 0 : 1;
    });
}

int WriteExchangeRecords(const CString& path, std::FILE* out, std::FILE* err) {
    return Guarded(err, [&] {
        CFile file;
        std::optional<CArchive> ar;
        ExchangeHeader header;
        if (!OpenExchangeFile(path, file, ar, header, err))
            return 1;
        ConsoleOutput output(out);
        CString line;
        for (size_t i = 0; i < header.fields.size(); ++i)
            line += (i ? "," : "") + CsvField(header.fields[i]);
        output.Write(line + "\n");
        COleVariant value;
        for (std::int32_t record = 0; record < header.recordCount && !output.Failed(); ++record) {
            line.clear();
            try {
                for (size_t i = 0; i < header.fields.size(); ++i) {
                    *ar >> value;
                    if (i)
                        line += ',';
                    line += CsvValue(value);
                }
            } catch (const CArchiveException& e) {
                // A stopped export leaves fewer records than its header
                // states: what is there has gone out, and the shortfall is
                // said.
                output.Finish(err);
                PrintError(err, e.GetErrorMessage());
                PrintError(err, Rus("Записей в файле ") + std::to_string(record) + Rus(" из ") +
                                    std::to_string(header.recordCount) + Rus(", указанных в его заголовке."));
                return 1;
            }
            output.Write(line + "\n");
        }
        return output.Finish(err) ? 0 : 1;
    });
}

} // namespace batch
