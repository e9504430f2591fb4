#pragma once
// Every value of every row of a table in natural order, as text: shows
// whether a refused write changed anything, whichever store holds it.
#include "dao/DaoRecordset.h"

#include <string>

inline std::string TableFingerprint(CDaoDatabase& db, const CString& table) {
    CDaoRecordset rs(&db);
    rs.Open(dbOpenTable, table, dbReadOnly);
    std::string all;
    for (; !rs.IsEOF(); rs.MoveNext()) {
        for (short i = 0; i < rs.GetFieldCount(); ++i) {
            auto text = VariantToText(rs.GetFieldValue(i));
            all += text ? *text : "<null>";
            all += '|';
        }
        all += '\n';
    }
    return all;
}
