// Prints every table of a Jet database as the store reads it.
#include "dao/jet/JetStore.h"
#include "platform/Cp1251.h"

#include <cstdio>
#include <cstdlib>

// Opens the database for reading only and prints, for each table, a heading line, then its fields,
// its indexes and some of its rows, with text turned from code page 1251 into UTF-8. A second
// argument limits the details to one table, and a third picks a single row of it by position. The
// exit status is 2 without a file name, 1 when the store throws and 0 otherwise.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: jet_dump file.mdb [table]\n");
        return 2;
    }
    try {
        auto db = store::jet::Open(cp1251::FromUtf8(argv[1]), true);
        for (const auto& t : db->Tables()) {
            std::printf("TABLE %s attr=%lx rows=%ld\n", cp1251::ToUtf8(t.m_strName).c_str(),
                        static_cast<unsigned long>(t.m_lAttributes), t.m_lRecordCount);
            // Tested after the heading is printed, so a dump of one table still lists the names
            // and row counts of the others.
            if (argc > 2 && cp1251::FromUtf8(argv[2]) != t.m_strName)
                continue;
            // Linked tables get their heading only and are never opened here.
            if (t.m_lAttributes & (dbAttachedTable | dbAttachedODBC))
                continue;
            auto table = db->OpenTable(t.m_strName, false);
            for (const auto& f : table->Fields())
                std::printf("  FIELD %s type=%d size=%ld attr=%lx req=%d azl=%d rule=%s text=%s def=%s\n",
                            cp1251::ToUtf8(f.m_strName).c_str(), f.m_nType, f.m_lSize, f.m_lAttributes,
                            f.m_bRequired, f.m_bAllowZeroLength,
                            cp1251::ToUtf8(f.m_strValidationRule).c_str(),
                            cp1251::ToUtf8(f.m_strValidationText).c_str(),
                            cp1251::ToUtf8(f.m_strDefaultValue).c_str());
            for (const auto& i : table->Indexes()) {
                std::printf(
                    "  INDEX %s pk=%d uniq=%d ign=%d req=%d fk=%d:", cp1251::ToUtf8(i.m_strName).c_str(),
                    i.m_bPrimary, i.m_bUnique, i.m_bIgnoreNulls, i.m_bRequired, i.m_bForeign);
                for (const auto& f : i.m_pFieldInfos)
                    std::printf(" %s%s", f.m_bDescending ? "-" : "+", cp1251::ToUtf8(f.m_strName).c_str());
                std::printf("\n");
            }
            // -1 stands for no index: rows come in natural order.
            auto cursor = table->Scan(-1);
            store::RowId id;
            store::Row row;
            int n = 0;
            // Counted from 0; a negative number acts as if none were given, and atoi turns text
            // that is no number into 0, the first row.
            const int only = argc > 3 ? std::atoi(argv[3]) : -1;
            while (cursor->Next(id, row) && (only >= 0 || n < 5)) {
                // With 2 asked for, n is 0 and 1 for the skipped rows and 2 for the printed one;
                // the scan then still runs to the end.
                if (only >= 0 && n++ != only)
                    continue;
                if (only < 0)
                    ++n;
                std::printf("  ROW %lld:", static_cast<long long>(id));
                for (const auto& v : row) {
                    auto text = VariantToText(v);
                    // Binary values show their length alone.
                    if (v.vt == VT_BYTEARRAY)
                        std::printf(" [bytes %zu]", v.parray.size());
                    else
                        std::printf(" [%s]",
                                    text ? cp1251::ToUtf8(*text).substr(0, only >= 0 ? 100000 : 40).c_str()
                                         : "NULL");
                }
                std::printf("\n");
            }
        }
    } catch (const CException& e) {
        std::fprintf(stderr, "error: %s\n", cp1251::ToUtf8(e.GetErrorMessage()).c_str());
        return 1;
    }
    return 0;
}
