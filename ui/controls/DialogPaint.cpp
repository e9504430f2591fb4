#include "DialogPaint.h"

#include "ScreenFit.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QWidget>

namespace ui {

std::vector<int> GradientLevels(int height) {
    std::vector<int> levels;
    if (height <= 0)
        return levels;
    levels.reserve(height);
    // Single precision on purpose: the turning line of odd heights depends
    // on how the step accumulates.
    float level = 155.0f;
    float step = static_cast<float>(2.0 * (100.0 / height));
    for (int y = 0; y < height; ++y) {
        const int truncated = static_cast<int>(level);
        levels.push_back(truncated > 255 ? 255 : truncated);
        if (truncated >= 255)
            step = static_cast<float>(step * -1.0);
        level += step;
    }
    return levels;
}

void PaintGradient(QPainter& painter, int width, int height) {
    const std::vector<int> levels = GradientLevels(height);
    for (int y = 0; y < static_cast<int>(levels.size()); ++y)
        painter.fillRect(0, y, width, 1, QColor(255, 255, levels[y]));
}

void SetStaticTextColour(QWidget* control, const QColor& colour) {
    QPalette palette = control->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    control->setPalette(palette);
}

void FitCheckBox(QCheckBox* box) {
    // One pixel to spare below the square, which rounding at fractional
    // scales would otherwise cut.
    const int needed = box->style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, box) + 2;
    QRect place = box->geometry();
    if (place.height() >= needed)
        return;
    const int grow = needed - place.height();
    place.adjust(0, -(grow / 2), 0, grow - grow / 2);
    box->setGeometry(place);
}

QFont DialogFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    font.setBold(false);
    font.setItalic(false);
    font.setUnderline(false);
    return font;
}

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    // The average width the way dialog templates have always meant it: over
    // the Latin letters of both cases, rounded to the nearest pixel.
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_baseX = letters > 0 ? (letters / 26 + 1) / 2 : 6;
    m_baseY = metrics.height() > 0 ? metrics.height() : 13;
}

// Rounded like the platform's MulDiv, so neighbouring controls meet.
int DialogUnits::X(int units) const {
    return (units * m_baseX + 2) / 4;
}
int DialogUnits::Y(int units) const {
    return (units * m_baseY + 4) / 8;
}

QRect DialogUnits::Rect(int x, int y, int width, int height) const {
    const int left = X(x), top = Y(y);
    return QRect(left, top, X(x + width) - left, Y(y + height) - top);
}

QSize DialogUnits::Size(int width, int height) const {
    return QSize(X(width), Y(height));
}

CGradientDialog::CGradientDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), m_units((setFont(DialogFont()), font())) {
    // The gradient covers the whole client area: nothing to erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    KeepOnScreenWhenShown(this);
}

void CGradientDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintGradient(painter, width(), height());
}

} // namespace ui
