/*
 * Shows a finished transfer's summary as two painted lines and a tooltip. SetText keeps the texts
 * and asks for a repaint; paintEvent then fits them to the current width, so a resize shortens
 * them afresh from the full text.
 */
#include "SummaryLine.h"

#include "ui/controls/PathField.h"

#include <QPainter>

namespace ui {

CSummaryLine::CSummaryLine(QWidget* parent) : QWidget(parent) {}

void CSummaryLine::SetText(const SummaryText& text) {
    m_text = text;
    setToolTip(text.details.join(u'\n'));
    update();
}

QString CSummaryLine::SecondLine() const {
    if (m_text.place.isEmpty())
        return m_text.when;
    return m_text.when + QStringLiteral("  ") + m_text.place;
}

void CSummaryLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics metrics(font());
    const int line = metrics.height();
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
    painter.drawText(QRect(0, 0, width(), line), flags,
                     metrics.elidedText(m_text.headline, Qt::ElideRight, width()));
    // Without a time the second line stays blank, even if a place is set.
    if (m_text.when.isEmpty())
        return;
    const QString when = m_text.when + QStringLiteral("  ");
    // The measured width includes the two trailing spaces, so the path starts right after the gap
    // and gets only the width that remains.
    const int whenWidth = metrics.horizontalAdvance(when);
    painter.drawText(QRect(0, line, width(), line), flags, when);
    painter.drawText(QRect(whenWidth, line, width() - whenWidth, line), flags,
                     ShortenPath(m_text.place, metrics, width() - whenWidth));
}

} // namespace ui
