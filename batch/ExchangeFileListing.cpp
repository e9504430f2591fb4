/*
 * Reads an exchange file and prints either its header as labelled lines or its records as CSV.
 * Both go through WithExchangeFile, which opens the file, reads the header and turns failures into
 * a message and status 1. The archive is then positioned after the header, so the record writer
 * reads values straight on, as many per record as the header names fields.
 */
#include "ExchangeFileListing.h"

#include "ConsoleOutput.h"
#include "engine/ExchangeHeader.h"
#include "platform/Cp1251.h"

#include <new>
#include <optional>

namespace batch {
namespace {

using cp1251::Rus;

// Each name brings its own leading tab, which is why the labels printed before a list have none.
// An empty list leaves the label alone.
CString Joined(const CStringArray& names) {
    CString line;
    for (const CString& name : names)
        line += "\t" + name;
    return line;
}

// Quotes only where needed: a,b becomes "a,b" in quotes, and a quote inside the text is doubled.
CString CsvField(const CString& text) {
    // Written as a pair of quotes to tell an empty text from a Null, which CsvValue leaves as
    // nothing at all.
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
    // A string skips these checks, so an empty one still reaches CsvField and comes out as a pair
    // of quotes.
    if (value.vt != VT_BSTR && (value.IsNull() || value.IsEmpty() || CameWithoutData(value)))
        return {};
    const std::optional<CString> text = VariantToText(value);
    return text ? CsvField(*text) : CString();
}

// Opens the file, reads its header and hands both to `lookUp`; what fails on
// the way is told to `err` and gives status 1.
template <typename LookUp> int WithExchangeFile(const CString& path, std::FILE* err, LookUp&& lookUp) {
    try {
        CFile file;
        CFileException error;
        if (!file.Open(path, CFile::modeRead, &error)) {
            PrintError(err, error.GetErrorMessage());
            return 1;
        }
        // Declared after the file, so the archive is destroyed before the file it reads from.
        CArchive ar(&file, CArchive::load, 4096);
        ExchangeHeader header;
        if (!ReadExchangeHeader(ar, header)) {
            PrintError(err, Rus("Файл \"") + path + Rus("\" не является файлом обмена."));
            return 1;
        }
        // Called inside the try block, so that archive and memory exceptions raised by the look-up
        // are reported here as well.
        return lookUp(ar, header);
    } catch (const CException& e) {
        PrintError(err, e.GetErrorMessage());
    } catch (const std::bad_alloc&) {
        PrintError(err, CMemoryException().GetErrorMessage());
    }
    return 1;
}

} // namespace

int ShowExchangeHeader(const CString& path, std::FILE* out, std::FILE* err) {
    return WithExchangeFile(path, err, [&](CArchive&, const ExchangeHeader& header) {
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
    return WithExchangeFile(path, err, [&](CArchive& ar, const ExchangeHeader& header) {
        ConsoleOutput output(out);
        CString line;
        for (size_t i = 0; i < header.fields.size(); ++i)
            line += (i ? "," : "") + CsvField(header.fields[i]);
        output.Write(line + "\n");
        COleVariant value;
        // A failed write ends the loop early, since reading the remaining records would only
        // produce text that is dropped.
        for (std::int32_t record = 0; record < header.recordCount && !output.Failed(); ++record) {
            line.clear();
            try {
                for (size_t i = 0; i < header.fields.size(); ++i) {
                    // The archive is sequential, so each value must be read, in header order, even
                    // if it prints as an empty field.
                    ar >> value;
                    if (i)
                        line += ',';
                    line += CsvValue(value);
                }
            } catch (const CArchiveException& e) {
                // A stopped export leaves fewer records than its header
                // states: what is there has gone out, and the shortfall is
                // said.
                output.Finish(err);
                // `record` equals the number of whole records read: with 10 stated and the data
                // ending inside the fourth, the message says 3 of 10.
                PrintError(err, e.GetErrorMessage());
                PrintError(err, Rus("Записей в файле ") + std::to_string(record) + Rus(" из ") +
                                    std::to_string(header.recordCount) + Rus(", указанных в его заголовке."));
                return 1;
            }
            // Reached only when the fields have been read to the last, so a record cut short does
            // not go out as a short line.
            output.Write(line + "\n");
        }
        return output.Finish(err) ? 0 : 1;
    });
}

} // namespace batch
