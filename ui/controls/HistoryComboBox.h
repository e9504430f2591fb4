#pragma once
// An editable combo box holding a history; Delete released while its list
// is open removes the highlighted entry.
#include <QComboBox>

namespace ui {

class CHistoryComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit CHistoryComboBox(bool sorted, QWidget* parent = nullptr);

    bool IsSorted() const { return m_sorted; }
    // A sorted history keeps its entries in alphabetical order, letter case
    // aside, whatever order they arrive in.
    void AddEntry(const QString& entry);
    QStringList Entries() const;
    // The first entry that begins with `text`, letter case aside; -1 when
    // none does, and always for an empty text.
    int FindPrefix(const QString& text) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_sorted;
};

} // namespace ui
