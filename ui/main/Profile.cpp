/*
 * Reads and writes the program's options, texts and numbered history lists through QSettings. Each
 * read or write opens its own short-lived section on the same group, so no state is kept here
 * between calls. Values are checked for their kind on reading, and texts pass through the
 * conversions between CString and QString on the way in and out.
 */
#include "Profile.h"

#include "ui/controls/Text.h"

#include <QSettings>

namespace ui {

QString ProfileOrganisation() {
    return QString::fromUtf8("Экспорт-импорт Access таблиц");
}
QString ProfileApplication() {
    return QStringLiteral("Velmarin");
}

namespace profile {
namespace {

class Section {
public:
    Section() : m_settings(ProfileOrganisation(), ProfileApplication()) {
        m_settings.beginGroup(QStringLiteral("Settings"));
    }
    QSettings* operator->() { return &m_settings; }

private:
    QSettings m_settings;
};

// A missing value comes back as an invalid QVariant, whose type is neither of these two, so it
// fails this test as well.
bool IsText(const QVariant& value) {
    return value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray;
}

} // namespace

BOOL GetInt(const char* name, BOOL defaultValue) {
    Section section;
    const QVariant value = section->value(QLatin1String(name));
    if (!value.isValid())
        return defaultValue;
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    // Text that converts to a number is accepted too: "1" reads as 1, while 2, -1 or "yes" give
    // the default.
    if (!ok || (number != 0 && number != 1))
        return defaultValue;
    return static_cast<BOOL>(number);
}

void WriteInt(const char* name, BOOL value) {
    Section section;
    section->setValue(QLatin1String(name), static_cast<int>(value));
}

CString GetString(const char* name, const CString& defaultValue) {
    Section section;
    const QVariant value = section->value(QLatin1String(name));
    if (!IsText(value))
        return defaultValue;
    return ToCString(value.toString());
}

bool Contains(const char* name) {
    Section section;
    return IsText(section->value(QLatin1String(name)));
}

void WriteString(const char* name, const CString& value) {
    Section section;
    section->setValue(QLatin1String(name), ToQString(value));
}

// Three digits are a minimum width, so number 1000 gives four digits and not a clipped name.
QString HistoryName(const char* prefix, int number) {
    return QLatin1String(prefix) + QString::asprintf("%03i", number);
}

CStringArray ReadHistory(const char* prefix) {
    Section section;
    CStringArray entries;
    // Numbering starts at 1, and a gap hides whatever is stored after it.
    for (int n = 1;; ++n) {
        const QVariant value = section->value(HistoryName(prefix, n));
        if (!IsText(value) || value.toString().isEmpty())
            break;
        entries.push_back(ToCString(value.toString()));
    }
    return entries;
}

void WriteHistory(const char* prefix, const CStringArray& entries) {
    Section section;
    for (int n = 1;; ++n) {
        const QString name = HistoryName(prefix, n);
        const QVariant value = section->value(name);
        if (!IsText(value) || value.toString().isEmpty())
            break;
        // With five entries stored and two to write, numbers 3 to 5 stay blank, so ReadHistory
        // stops at 3. Without this pass the old ones would reappear behind the new.
        section->setValue(name, QString());
    }
    for (size_t i = 0; i < entries.size(); ++i)
        section->setValue(HistoryName(prefix, static_cast<int>(i + 1)), ToQString(entries[i]));
}

} // namespace profile
} // namespace ui
