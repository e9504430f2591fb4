/*
 * Fills the existing table Клиенты of a Jet database with rows whose values are computed from a
 * running number, then commits once after the last insert. The tag starts each name, so a caller
 * can tell its rows apart.
 */
#include "JetClients.h"

#include "dao/jet/JetStore.h"
#include "platform/Cp1251.h"

#include <algorithm>
#include <cstdio>

namespace jettest {

void AddClients(const std::string& path, long rows, long step, const char* tagUtf8) {
    auto db = store::jet::Open(cp1251::FromUtf8(path), false);
    auto table = db->OpenTable(cp1251::Rus("Клиенты"), true);
    const std::size_t n = table->Fields().size();
    store::Row row(n);
    char buf[64];
    const CString name = cp1251::Rus(tagUtf8) + cp1251::Rus(" имя ");
    // The step must be positive or the loop does not end. With rows = 10 and step = 3, x is 1, 4,
    // 7, 10 and the keys are 1001 to 1010.
    for (long x = 1; x <= rows; x += step) {
        // Fields not set below, such as row[11], stay Null.
        std::fill(row.begin(), row.end(), COleVariant::Null());
        row[0] = COleVariant::I4(static_cast<std::int32_t>(x + 1000));
        std::snprintf(buf, sizeof buf, "B%07ld", x);
        row[1] = COleVariant::Text(buf);
        row[2] = COleVariant::Text(name + std::to_string(x));
        row[3] = COleVariant::Text(cp1251::Rus("Город ") + std::to_string(x % 97));
        row[4] = COleVariant::Currency(x * 12500);
        row[5] = COleVariant::Date(2400000 - 2415018.5 + static_cast<double>(x % 30000));
        row[6] = COleVariant::Bool(x % 2 != 0);
        row[7] = COleVariant::R8(static_cast<double>(x) / 3.0);
        row[8] = COleVariant::I2(static_cast<std::int16_t>(x % 1000));
        row[9] = COleVariant::UI1(static_cast<std::uint8_t>(x % 256));
        row[10] = COleVariant::R4(static_cast<float>(x) / 8.0f);
        row[12] = COleVariant::Text(cp1251::Rus("заметка ") + std::to_string(x));
        table->Insert(row);
    }
    table.reset();
    db->Commit();
}

} // namespace jettest
