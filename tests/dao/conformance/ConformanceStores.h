#pragma once
// The stores the DAO surface is checked against, each providing the same
// table: Клиенты with an autonumber key КОД, a unique required text ШИФР
// (12), ИМЯ, ГОРОД, СУММА (currency), ДАТА, ФЛАГ, ВЕС (double), КОЛ
// (integer, rule >= 0), Б (byte), ДОЛЯ (single), ДЕС (decimal), ПРИМ (memo)
// and ФОТО (OLE); indexes PrimaryKey (КОД), ПоШифру (ШИФР, unique),
// ПоИмени (ИМЯ) and ГородИмя (ГОРОД, ИМЯ descending). A server store's
// "path" is its connection URI. Jet runs as cyrillic.mdb (Jet 4) and as its
// Access 97 copy.
#include <ostream>
#include <string>
#include <vector>

struct ConformanceStore {
    std::string name;
    bool writable;
    // Makes the database in the folder and returns its path (UTF-8), or an
    // empty string with a reason when the store cannot be tested here.
    std::string (*make)(const std::string& folder, std::string& whyNot);
    // After the test, the database closed: fails the test unless the file
    // is whole by its own checks and those of an independent reader.
    void (*expectWhole)(const std::string& path);
    // ДЕС is a decimal field; Access 97 has no such type and keeps it as
    // currency.
    bool decimal = true;
};

std::vector<ConformanceStore> ConformanceStores();

inline void PrintTo(const ConformanceStore& store, std::ostream* os) {
    *os << store.name;
}
