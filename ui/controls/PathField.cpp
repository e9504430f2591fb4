#include "PathField.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionFrame>

namespace ui {

CPathField::CPathField(QWidget* parent) : QLineEdit(parent) {
    setReadOnly(true);
}

void CPathField::SetPath(const QString& path) {
    m_path = path;
    setToolTip(path);
    ShowPath();
}

void CPathField::ShowPath() {
    if (hasFocus()) {
        setText(m_path);
        setCursorPosition(0);
        return;
    }
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect room = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const QMargins margins = textMargins();
    // The line edit keeps a little room at either side of its text.
    const int width = room.width() - margins.left() - margins.right() - 4;
    setText(ShortenPath(m_path, fontMetrics(), width));
    setCursorPosition(0);
}

QString ShortenPath(const QString& path, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(path) <= width)
        return path;
    // The file's name whole, the folders shortened in their middle; only a
    // name too long for the field by itself loses its own middle.
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString name = slash >= 0 ? path.mid(slash) : QString();
    const int left = width - metrics.horizontalAdvance(name);
    const QString folder = path.left(slash);
    if (slash > 0 && left > metrics.horizontalAdvance(folder.left(4) + QChar(0x2026)))
        return metrics.elidedText(folder, Qt::ElideMiddle, left) + name;
    return metrics.elidedText(path, Qt::ElideMiddle, width);
}

void CPathField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    ShowPath();
}

void CPathField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    ShowPath();
}

void CPathField::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    ShowPath();
}

} // namespace ui
