/*
 * Paints its text with wrapping and tab stops computed from the font and the text itself. Nothing
 * is cached: SetText only asks for a repaint, and each paintEvent calls TabDistance afresh.
 */
#include "StaticText.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace ui {

CStaticText::CStaticText(const QString& text, QWidget* parent) : QWidget(parent), m_text(text) {}

void CStaticText::SetText(const QString& text) {
    m_text = text;
    update();
}

qreal CStaticText::TabDistance() const {
    const QFontMetricsF metrics(font());
    const qreal standard = 8 * QFontMetrics(font()).averageCharWidth();
    qreal widest = 0;
    for (const QString& line : m_text.split(u'\n')) {
        const qsizetype tab = line.indexOf(u'\t');
        if (tab >= 0)
            widest = std::max(widest, metrics.horizontalAdvance(line.left(tab) + u' '));
    }
    // Avoids dividing by zero below.
    if (standard <= 0)
        return 1;
    // With a standard of 48 and a widest label of 100, the ratio 2.08 rounds up to 3 and gives
    // 144.
    return standard * std::max<qreal>(1, std::ceil(widest / standard));
}

void CStaticText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTabStopDistance(TabDistance());
    painter.drawText(QRectF(rect()), m_text, option);
}

} // namespace ui
