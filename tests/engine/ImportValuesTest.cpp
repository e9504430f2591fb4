// Every value of an import arrives or its record is refused, the same way
// on every store: values the field cannot take, fields the table lacks,
// headers that cannot be meant, and changes of records that hold a value an
// older rule let in.
#include "dao/DaoRecordset.h"
#include "dao/conformance/ConformanceStores.h"
#include "engine/ExchangeHeader.h"
#include "engine/TableTransfer.h"
#include "platform/Cp1251.h"
#include "platform/ReportError.h"
#include "support/RecordingWindow.h"
#include "support/SqliteDb.h"
#include "support/TableFingerprint.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using cp1251::Rus;

namespace {

const CString kTable = Rus("Клиенты");

COleVariant T(const char* utf8) {
    return COleVariant::Text(Rus(utf8));
}

// An exchange file as export writes it, with the records given.
void WriteExchangeFile(const std::string& path, const ExchangeHeader& header,
                       const std::vector<std::vector<COleVariant>>& records) {
    CFile f;
    ASSERT_TRUE(f.Open(path, CFile::modeCreate | CFile::modeWrite));
    CArchive ar(&f, CArchive::store);
    ExchangeHeader h = header;
    h.recordCount = static_cast<std::int32_t>(records.size());
    WriteExchangeHeader(ar, h);
    for (const auto& record : records)
        for (const auto& value : record)
            ar << value;
}

ExchangeHeader ByCode(std::vector<const char*> fields) {
    ExchangeHeader h;
    h.table = kTable;
    h.index = Rus("ПоШифру");
    h.indexFields = {Rus("ШИФР")};
    for (const char* f : fields)
        h.fields.push_back(Rus(f));
    return h;
}

class ImportValues : public ::testing::TestWithParam<ConformanceStore> {
protected:
    TempDir dir;
    std::string path;
    std::vector<CString> reported;
    platform::ReportErrorHook oldHook;
    CString firstCode, secondCode; // ШИФР of the first two rows

    void SetUp() override {
        std::string whyNot;
        path = GetParam().make(dir.path().string(), whyNot);
        if (path.empty())
            GTEST_SKIP() << whyNot;
        oldHook = platform::SetReportErrorHook([this](const CString& text) { reported.push_back(text); });
        CDaoDatabase db;
        db.Open(cp1251::FromUtf8(path));
        CDaoRecordset rs(&db);
        rs.Open(dbOpenTable, kTable, dbReadOnly);
        firstCode = rs.GetFieldValue(Rus("ШИФР")).bstrVal;
        rs.MoveNext();
        secondCode = rs.GetFieldValue(Rus("ШИФР")).bstrVal;
    }
    void TearDown() override {
        if (!path.empty())
            platform::SetReportErrorHook(std::move(oldHook));
    }

    std::string File(const std::string& name) const { return dir.File(name); }

    std::string Fingerprint() {
        CDaoDatabase db;
        db.Open(cp1251::FromUtf8(path));
        return TableFingerprint(db, kTable);
    }

    COleVariant ValueOf(const CString& code, const char* field) {
        CDaoDatabase db;
        db.Open(cp1251::FromUtf8(path));
        CDaoRecordset rs(&db);
        rs.Open(dbOpenTable, kTable, dbReadOnly);
        rs.SetCurrentIndex(Rus("ПоШифру"));
        COleVariant key = COleVariant::Text(code);
        if (!rs.Seek("=", &key, 1))
            return COleVariant();
        return rs.GetFieldValue(Rus(field));
    }

    BOOL Import(const std::string& file, UINT mode, RecordingWindow* window = nullptr) {
        CDaoDatabase db;
        db.Open(cp1251::FromUtf8(path));
        CTableTransfer t(&db);
        t.SetNotifyWindow(window, WM_TRANSFER_PROGRESS, WM_TRANSFER_ABORT, window ? WM_TRANSFER_ERROR : 0);
        struct Keep { // also when a refused record leaves by exception
            CTableTransfer& t;
            ImportValues& test;
            ~Keep() {
                test.lastNotInTable = t.FieldsNotInTable();
                test.lastKeptCounters = t.CountersKept();
            }
        } keep{t, *this};
        return t.Import(file.c_str(), mode);
    }
    CStringArray lastNotInTable, lastKeptCounters;

    // The database as it was made, for the next case.
    void Remake() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        for (const char* tail : {"-journal", "-wal", "-shm"})
            std::filesystem::remove(path + tail, ec);
        std::string whyNot;
        // A file store makes it at the same path, a server store anew.
        const std::string made = GetParam().make(dir.path().string(), whyNot);
        ASSERT_FALSE(made.empty()) << whyNot;
        path = made;
    }

    // A value written straight into a row, past the checks of the DAO
    // layer: what a record may hold from before a rule, or from another
    // program.
    void Plant(const CString& code, const char* field, const COleVariant& value) {
        if (GetParam().name == "Sqlite") {
            SqliteDb s(path);
            std::string literal = value.vt == VT_BSTR ? "'" + cp1251::ToUtf8(value.bstrVal) + "'"
                                                      : cp1251::ToUtf8(*VariantToText(value));
            s.Exec("PRAGMA ignore_check_constraints = 1; UPDATE \"Клиенты\" SET \"" + std::string(field) +
                   "\" = " + literal + " WHERE \"ШИФР\" = '" + cp1251::ToUtf8(code) + "'");
            return;
        }
        CDaoDatabase db;
        db.Open(cp1251::FromUtf8(path));
        auto table = db.Store().OpenTable(kTable, true);
        int codeAt = -1, fieldAt = -1;
        for (size_t i = 0; i < table->Fields().size(); ++i) {
            if (table->Fields()[i].m_strName == Rus("ШИФР"))
                codeAt = static_cast<int>(i);
            if (table->Fields()[i].m_strName == Rus(field))
                fieldAt = static_cast<int>(i);
        }
        ASSERT_GE(codeAt, 0);
        ASSERT_GE(fieldAt, 0);
        auto cursor = table->Scan(-1);
        store::RowId id;
        store::Row row;
        while (cursor->Next(id, row)) {
            if (row[codeAt] == COleVariant::Text(code)) {
                row[fieldAt] = value;
                table->Update(id, row);
                break;
            }
        }
        cursor.reset();
        table.reset();
        db.Store().Commit();
    }
};

TEST_P(ImportValues, AValueTheFieldCannotTakeRefusesItsRecordAndNamesIt) {
    struct Case {
        const char* field;
        COleVariant value;
        long error;
        const char* shown; // how the message shows the value
    };
    const std::string sixty(60, 'x');
    const Case cases[] = {
        {"ИМЯ", COleVariant::Text(sixty), daoerr::kFieldTooSmall, sixty.c_str()},
        {"Б", COleVariant::I2(300), daoerr::kTypeConversion, "300"},
        {"КОЛ", COleVariant::I4(1000000), daoerr::kTypeConversion, "1000000"},
        {"СУММА", COleVariant::R8(1e300), daoerr::kTypeConversion, "1E+300"},
        {"КОЛ", T("abc"), daoerr::kTypeConversion, "abc"},
        {"ДАТА", T("31.02.2020"), daoerr::kTypeConversion, "31.02.2020"},
        {"ВЕС", COleVariant::R8(NAN), daoerr::kTypeConversion, "NaN"},
        {"ВЕС", COleVariant::R8(-INFINITY), daoerr::kTypeConversion, "-1,#INF"},
        {"ДОЛЯ", COleVariant::R8(1e39), daoerr::kTypeConversion, "1E+39"},
        {"ДАТА", COleVariant::Date(2958466.0), daoerr::kTypeConversion, "2958466"}, // 1 January 10000
        {"ДАТА", COleVariant::Date(-700000.0), daoerr::kTypeConversion, "-700000"}, // before year 100
        {"ДАТА", COleVariant::Date(NAN), daoerr::kTypeConversion, "NaN"},
        {"ДЕС", COleVariant::R8(INFINITY), daoerr::kTypeConversion, "1,#INF"},
        {"ФЛАГ", T("может быть"), daoerr::kTypeConversion, "может быть"},
    };
    const std::string before = Fingerprint();
    for (const auto& c : cases) {
        for (bool change : {false, true}) {
            SCOPED_TRACE(std::string(c.field) + (change ? " by a change" : " in a new record"));
            // ФЛАГ is required: the record gives it unless it is the field tried.
            const COleVariant code = COleVariant::Text(change ? firstCode : Rus("Ш-НОВЫЙ"));
            if (std::string(c.field) == "ФЛАГ")
                WriteExchangeFile(File("v.ddt"), ByCode({"ШИФР", c.field}), {{code, c.value}});
            else
                WriteExchangeFile(File("v.ddt"), ByCode({"ШИФР", "ФЛАГ", c.field}),
                                  {{code, COleVariant::Bool(true), c.value}});
            reported.clear();
            try {
                Import(File("v.ddt"), 7);
                ADD_FAILURE() << "the record was written";
            } catch (const CDEITDException& e) {
                EXPECT_EQ(e.m_nRecord, 0);
                const CString text = e.m_strError;
                EXPECT_NE(text.find("'" + kTable + "." + Rus(c.field) + "'"), CString::npos)
                    << cp1251::ToUtf8(text);
                EXPECT_NE(text.find(Rus("«") + Rus(c.shown) + Rus("»")), CString::npos)
                    << cp1251::ToUtf8(text);
                EXPECT_EQ(e.m_values.GetValue(Rus(c.field)).vt, c.value.vt); // the user sees it to mend it
            }
            EXPECT_TRUE(reported.empty()) << cp1251::ToUtf8(reported.front());
            EXPECT_TRUE(Fingerprint() == before) << "the refused record left something behind";
        }
    }
}

TEST_P(ImportValues, TheRefusedRecordCanBeCorrectedSkippedOrStopTheImport) {
    WriteExchangeFile(File("v.ddt"), ByCode({"ШИФР", "ФЛАГ", "КОЛ"}),
                      {{T("Ш-А"), COleVariant::Bool(true), COleVariant::I2(1)},
                       {T("Ш-Б"), COleVariant::Bool(true), T("много")},
                       {T("Ш-В"), COleVariant::Bool(true), COleVariant::I2(3)}});
    struct Case {
        const char* what;
        LRESULT reply;
        bool correct; // put a number in place of the text before retrying
        bool throws;
        std::vector<bool> present; // Ш-А, Ш-Б, Ш-В afterwards
    };
    const Case cases[] = {
        {"retry with a corrected value", kImportErrorRetry, true, false, {true, true, true}},
        {"skip", kImportErrorSkip, false, false, {true, false, true}},
        {"stop", 0, false, true, {true, false, false}},
    };
    const std::string before = Fingerprint();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingWindow w;
        int asked = 0;
        w.onError = [&](CDEITDException& e) -> LRESULT {
            ++asked;
            EXPECT_EQ(e.m_nRecord, 1);
            EXPECT_NE(e.m_strError.find(Rus("'Клиенты.КОЛ'")), CString::npos) << cp1251::ToUtf8(e.m_strError);
            if (c.correct)
                e.m_values.SetValue(Rus("кол"), COleVariant::I2(2));
            return c.reply;
        };
        bool threw = false;
        try {
            EXPECT_TRUE(Import(File("v.ddt"), 7, &w));
        } catch (const CDEITDException&) {
            threw = true;
        }
        EXPECT_EQ(threw, c.throws);
        EXPECT_EQ(asked, 1);
        const char* codes[] = {"Ш-А", "Ш-Б", "Ш-В"};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(!ValueOf(Rus(codes[i]), "ФЛАГ").IsEmpty(), c.present[i]) << codes[i];
        if (c.correct) {
            EXPECT_EQ(ValueOf(Rus("Ш-Б"), "КОЛ"), COleVariant::I2(2));
        }
        Remake();
        ASSERT_TRUE(Fingerprint() == before);
    }
}

TEST_P(ImportValues, AKeyTheIndexCannotTakeIsARefusedRecordNotAFailedImport) {
    ExchangeHeader h;
    h.table = kTable;
    h.index = "PrimaryKey";
    h.indexFields = {Rus("КОД")};
    h.fields = {Rus("КОД"), Rus("ШИФР"), Rus("ФЛАГ")};
    WriteExchangeFile(File("k.ddt"), h,
                      {{COleVariant::I4(900001), T("Ш-А"), COleVariant::Bool(true)},
                       {T("не число"), T("Ш-Б"), COleVariant::Bool(true)},
                       {COleVariant::I4(900003), T("Ш-В"), COleVariant::Bool(true)}});
    RecordingWindow w;
    w.onError = [](CDEITDException& e) -> LRESULT {
        EXPECT_NE(e.m_strError.find(Rus("«не число»")), CString::npos) << cp1251::ToUtf8(e.m_strError);
        return kImportErrorSkip;
    };
    EXPECT_TRUE(Import(File("k.ddt"), 7, &w));
    EXPECT_EQ(w.errors.size(), 1u);
    EXPECT_TRUE(reported.empty());
    EXPECT_FALSE(ValueOf(Rus("Ш-А"), "ФЛАГ").IsEmpty());
    EXPECT_TRUE(ValueOf(Rus("Ш-Б"), "ФЛАГ").IsEmpty());
    EXPECT_FALSE(ValueOf(Rus("Ш-В"), "ФЛАГ").IsEmpty());
}

TEST_P(ImportValues, AKeyLongerThanItsFieldFindsOnlyARowThatHoldsOne) {
    const CString tooLong = Rus("Ш-12345678901"); // 13 characters, the field holds 12
    WriteExchangeFile(File("l.ddt"), ByCode({"ШИФР", "ФЛАГ", "ИМЯ"}),
                      {{COleVariant::Text(tooLong), COleVariant::Bool(true), T("Длинный")}});
    RecordingWindow w;
    w.onError = [](CDEITDException& e) -> LRESULT {
        EXPECT_NE(e.m_strError.find(Rus("'Клиенты.ШИФР' слишком мало")), CString::npos)
            << cp1251::ToUtf8(e.m_strError);
        return kImportErrorSkip;
    };
    const std::string before = Fingerprint();
    EXPECT_TRUE(Import(File("l.ddt"), 7, &w));
    EXPECT_EQ(w.errors.size(), 1u) << "not found, and refused where it would be added";
    EXPECT_TRUE(reported.empty());
    EXPECT_TRUE(Fingerprint() == before);
    if (GetParam().name != "Sqlite")
        return; // only a store that does not keep its sizes can hold such a key
    Plant(firstCode, "ШИФР", COleVariant::Text(tooLong));
    RecordingWindow quiet;
    EXPECT_TRUE(Import(File("l.ddt"), 7, &quiet));
    EXPECT_TRUE(quiet.errors.empty());
    EXPECT_EQ(ValueOf(tooLong, "ИМЯ"), T("Длинный"));
}

TEST_P(ImportValues, FieldsTheTableLacksAreNamedOnceAfterTheTable) {
    WriteExchangeFile(File("u.ddt"), ByCode({"ШИФР", "ФЛАГ", "Телефон", "ИМЯ", "Email"}),
                      {{T("Ш-А"), COleVariant::Bool(true), T("123"), T("Анна"), T("a@b")},
                       {T("Ш-Б"), COleVariant::Bool(true), T("456"), T("Борис"), COleVariant::Null()}});
    EXPECT_TRUE(Import(File("u.ddt"), 7));
    EXPECT_EQ(ValueOf(Rus("Ш-Б"), "ИМЯ"), T("Борис"));
    EXPECT_EQ(lastNotInTable, (CStringArray{Rus("Телефон"), "Email"}));
    EXPECT_TRUE(lastKeptCounters.empty());
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NE(reported[0].find(Rus("Телефон, Email")), CString::npos) << cp1251::ToUtf8(reported[0]);
    EXPECT_EQ(reported[0].rfind(Rus("Таблица Клиенты: "), 0), 0u) << cp1251::ToUtf8(reported[0]);

    // A counter that a found record keeps is told as well; the rest of the
    // record changes.
    WriteExchangeFile(File("c.ddt"), ByCode({"КОД", "ШИФР", "ИМЯ"}),
                      {{COleVariant::I4(777777), COleVariant::Text(secondCode), T("Новое имя")}});
    reported.clear();
    EXPECT_TRUE(Import(File("c.ddt"), 7));
    EXPECT_EQ(ValueOf(secondCode, "ИМЯ"), T("Новое имя"));
    EXPECT_NE(ValueOf(secondCode, "КОД"), COleVariant::I4(777777));
    EXPECT_TRUE(lastNotInTable.empty());
    EXPECT_EQ(lastKeptCounters, CStringArray{Rus("КОД")});
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NE(reported[0].find(Rus("счетчик КОД")), CString::npos) << cp1251::ToUtf8(reported[0]);

    // Every field known and every value carried: nothing to say.
    WriteExchangeFile(File("k.ddt"), ByCode({"ШИФР", "ИМЯ"}), {{COleVariant::Text(secondCode), T("Ещё")}});
    reported.clear();
    EXPECT_TRUE(Import(File("k.ddt"), 7));
    EXPECT_TRUE(reported.empty());
    EXPECT_TRUE(lastNotInTable.empty());
}

TEST_P(ImportValues, AHeaderWithoutATableOrWithAFieldTwiceIsRefusedAtOnce) {
    struct Case {
        const char* what;
        ExchangeHeader header;
        const char* said;
    };
    ExchangeHeader noTable = ByCode({"ШИФР", "ФЛАГ"});
    noTable.table.clear();
    const Case cases[] = {
        {"no table", noTable, "не названа таблица"},
        {"a field twice", ByCode({"ШИФР", "ФЛАГ", "ИМЯ", "флаг"}), "«флаг» названо дважды"},
        {"an index field twice",
         [] {
             ExchangeHeader h = ByCode({"ШИФР", "ФЛАГ"});
             h.indexFields.push_back(Rus("Шифр"));
             return h;
         }(),
         "«Шифр» названо дважды"},
    };
    const std::string before = Fingerprint();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<COleVariant> record(c.header.fields.size(), COleVariant::Bool(true));
        record[0] = T("Ш-НОВЫЙ");
        WriteExchangeFile(File("h.ddt"), c.header, {record});
        reported.clear();
        EXPECT_FALSE(Import(File("h.ddt"), 7));
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_NE(reported[0].find(Rus(c.said)), CString::npos) << cp1251::ToUtf8(reported[0]);
        EXPECT_NE(reported[0].find("h.ddt"), CString::npos) << cp1251::ToUtf8(reported[0]);
        EXPECT_TRUE(Fingerprint() == before);
    }
}

TEST_P(ImportValues, AChangeAnswersForTheFieldsItChangesAndTheRecordKeepsTheRest) {
    // A server holds no value its constraints refuse, and checks the whole
    // row at every change.
    if (GetParam().name.rfind("Postgres", 0) == 0)
        GTEST_SKIP() << "a PostgreSQL row cannot hold a value its CHECK refuses";
    // What an older rule, or another program, left in the first record.
    if (GetParam().name.rfind("Jet", 0) == 0) {
        Plant(firstCode, "ПРИМ", T(""));              // zero length where it is not allowed
        Plant(firstCode, "КОЛ", COleVariant::I2(-1)); // against the rule >= 0
    } else {
        Plant(firstCode, "КОЛ", COleVariant::I2(-1)); // against the CHECK
        Plant(firstCode, "ГОРОД",
              COleVariant::Text(std::string(40, cp1251::Rus("г")[0]))); // longer than VARCHAR(30)
    }
    const COleVariant note = ValueOf(firstCode, "ПРИМ"), city = ValueOf(firstCode, "ГОРОД");
    ASSERT_EQ(ValueOf(firstCode, "КОЛ"), COleVariant::I2(-1));
    struct Case {
        const char* what;
        std::vector<const char*> fields;
        std::vector<COleVariant> values; // after ШИФР
        bool accepted;
    };
    const Case cases[] = {
        {"another field", {"ШИФР", "ИМЯ"}, {T("Новое")}, true},
        {"the stored values given back",
         {"ШИФР", "ИМЯ", "КОЛ", "ГОРОД"},
         {T("Ещё"), COleVariant::I2(-1), city},
         true},
        {"the ruled field to another bad value", {"ШИФР", "КОЛ"}, {COleVariant::I2(-2)}, false},
        {"the ruled field mended", {"ШИФР", "КОЛ"}, {COleVariant::I2(4)}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<COleVariant> record{COleVariant::Text(firstCode)};
        record.insert(record.end(), c.values.begin(), c.values.end());
        WriteExchangeFile(File("e.ddt"), ByCode(c.fields), {record});
        try {
            EXPECT_TRUE(Import(File("e.ddt"), IMPORT_CHANGE));
            EXPECT_TRUE(c.accepted) << "accepted";
        } catch (const CDEITDException& e) {
            EXPECT_FALSE(c.accepted) << cp1251::ToUtf8(e.m_strError);
            if (GetParam().name.rfind("Jet", 0) == 0) {
                EXPECT_NE(e.m_strError.find(Rus("Количество не может быть отрицательным")), CString::npos)
                    << cp1251::ToUtf8(e.m_strError);
            }
        }
    }
    EXPECT_EQ(ValueOf(firstCode, "ИМЯ"), T("Ещё"));
    EXPECT_EQ(ValueOf(firstCode, "КОЛ"), COleVariant::I2(4));
    EXPECT_EQ(ValueOf(firstCode, "ПРИМ"), note); // never given: as it was
    EXPECT_EQ(ValueOf(firstCode, "ГОРОД"), city);
}

INSTANTIATE_TEST_SUITE_P(Stores, ImportValues, ::testing::ValuesIn(ConformanceStores()),
                         [](const auto& info) { return info.param.name; });

} // namespace
