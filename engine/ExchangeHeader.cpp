#include "ExchangeHeader.h"

#include "TextUtilities.h"
#include "platform/Cp1251.h"

#include <set>

void WriteExchangeHeader(CArchive& ar, const ExchangeHeader& h) {
    ar << CString(kExchangeSignature) << h.table << h.index;
    if (!h.index.empty()) {
        ar << static_cast<std::int16_t>(h.indexFields.size());
        for (const auto& name : h.indexFields)
            ar << name;
    }
    ar << static_cast<std::int16_t>(h.fields.size());
    for (const auto& name : h.fields)
        ar << name;
    ar << h.recordCount;
}

namespace {
void ReadNames(CArchive& ar, CStringArray& names, const char* what) {
    std::int16_t count;
    ar >> count;
    if (count < 0)
        throw CArchiveException(CArchiveException::badSchema, ar.GetFile()->GetFilePath(),
                                cp1251::Rus(what) + " " + std::to_string(count));
    names.clear();
    names.resize(count);
    for (auto& name : names)
        ar >> name;
}
} // namespace

namespace {
[[noreturn]] void Refuse(CArchive& ar, const CString& why) {
    throw CArchiveException(CArchiveException::badSchema, ar.GetFile()->GetFilePath(), why);
}

// Field names are told apart without regard to case, as the record buffer
// and the tables tell them.
void RefuseRepeats(CArchive& ar, const CStringArray& names, const char* whereUtf8) {
    std::set<CString> seen;
    for (const auto& name : names)
        if (!seen.insert(MakeUpperRus(name)).second)
            Refuse(ar, cp1251::Rus("поле «") + name + cp1251::Rus("» названо дважды в ") +
                           cp1251::Rus(whereUtf8));
}
} // namespace

BOOL ReadExchangeHeader(CArchive& ar, ExchangeHeader& h) {
    h = ExchangeHeader{};
    CString signature;
    ar >> signature;
    if (signature != kExchangeSignature)
        return FALSE;
    ar >> h.table >> h.index;
    if (!h.index.empty())
        ReadNames(ar, h.indexFields, "число полей индекса");
    ReadNames(ar, h.fields, "число полей");
    ar >> h.recordCount;
    // Records of no fields take no bytes: such a header could make an import
    // add billions of empty records from a few bytes.
    if (h.recordCount < 0 || (h.recordCount > 0 && h.fields.empty()))
        Refuse(ar, cp1251::Rus("число записей ") + std::to_string(h.recordCount));
    // A file must say where its records go, and each value whose field it is.
    if (h.table.empty())
        Refuse(ar, cp1251::Rus("в заголовке не названа таблица"));
    RefuseRepeats(ar, h.fields, "списке полей");
    RefuseRepeats(ar, h.indexFields, "списке полей индекса");
    return TRUE;
}
