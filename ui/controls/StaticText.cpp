#include "StaticText.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextOption>

namespace ui {

CStaticText::CStaticText(const QString& text, QWidget* parent) : QWidget(parent), m_text(text) {}

void CStaticText::SetText(const QString& text) {
    m_text = text;
    update();
}

void CStaticText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTabStopDistance(8 * QFontMetrics(font()).averageCharWidth());
    painter.drawText(QRectF(rect()), m_text, option);
}

} // namespace ui
