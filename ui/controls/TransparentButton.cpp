/*
 * Draws a button as a picture of the dialog's background with a coloured caption on top. The first
 * paintEvent of any button makes the shared fonts, and each button's own first paintEvent captures
 * its background; later paints reuse both. Focus and the pressed state then select font and colour
 * through LookFor.
 */
#include "TransparentButton.h"

#include "Resources.h"

#include <QPainter>

#include <memory>

namespace ui {
namespace {

struct SharedFonts {
    std::unique_ptr<QFont> plain, focus, pushed;
};

SharedFonts& Fonts() {
    static SharedFonts fonts;
    return fonts;
}

} // namespace

CTransparentButton::CTransparentButton(const QString& caption, QWidget* parent)
    : QPushButton(caption, parent) {
    // The look never follows the default-button state; Enter is the dialog's.
    setAutoDefault(false);
    setDefault(false);
    setFlat(true);
    setCursor(PointingHandCursor());
}

CTransparentButton::Look CTransparentButton::LookFor(bool hasFocus, bool pushed) {
    if (!hasFocus)
        return Look::Plain;
    return pushed ? Look::Pushed : Look::Focus;
}

// Null until EnsureSharedFonts has run, which is why paintEvent calls that before dereferencing
// the result.
const QFont* CTransparentButton::SharedFont(Look look) {
    SharedFonts& fonts = Fonts();
    switch (look) {
    case Look::Plain:
        return fonts.plain.get();
    case Look::Focus:
        return fonts.focus.get();
    case Look::Pushed:
        return fonts.pushed.get();
    }
    return nullptr;
}

void CTransparentButton::EnsureSharedFonts(const QFont& parentFont) {
    SharedFonts& fonts = Fonts();
    if (fonts.plain && fonts.focus && fonts.pushed)
        return;
    QFont font = parentFont;
    if (!fonts.plain)
        fonts.plain = std::make_unique<QFont>(font);
    // One font is changed step by step, so the order matters: plain is copied before the underline
    // and bold, and pushed keeps both and adds its family.
    font.setUnderline(true);
    font.setWeight(QFont::Bold);
    if (!fonts.focus)
        fonts.focus = std::make_unique<QFont>(font);
    font.setFamilies({QStringLiteral("Times New Roman")});
    if (!fonts.pushed)
        fonts.pushed = std::make_unique<QFont>(font);
}

void CTransparentButton::CaptureBackground() {
    QWidget* dialog = parentWidget();
    m_background = QPixmap(size());
    // A new pixmap's pixels are undefined, and without a parent nothing else would fill them.
    m_background.fill(Qt::transparent);
    if (!dialog)
        return;
    // The dialog alone, without its controls: what lies under this button.
    dialog->render(&m_background, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
}

void CTransparentButton::paintEvent(QPaintEvent*) {
    EnsureSharedFonts(parentWidget() ? parentWidget()->font() : font());
    if (m_background.isNull())
        CaptureBackground();

    QPainter painter(this);
    painter.drawPixmap(0, 0, m_background);
    const Look look = LookFor(hasFocus(), isDown());
    painter.setFont(*SharedFont(look));
    painter.setPen(ColourFor(look));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, text());
}

} // namespace ui
