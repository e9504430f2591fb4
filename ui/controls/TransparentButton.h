#pragma once
// A push button without face or frame: the dialog's background under it and
// its caption in blue, in a font that tells whether it has the focus or is
// being pushed.
#include <QColor>
#include <QPixmap>
#include <QPushButton>

namespace ui {

class CTransparentButton : public QPushButton {
    Q_OBJECT
public:
    explicit CTransparentButton(const QString& caption, QWidget* parent = nullptr);

    enum class Look { Plain, Focus, Pushed };
    // Pushed counts only while the button also has the focus.
    static Look LookFor(bool hasFocus, bool pushed);
    QColor ColourFor(Look look) const { return look == Look::Pushed ? m_pushedColour : m_normalColour; }

    // The three fonts every button shares, made from the dialog font of the
    // first button ever drawn; null fonts until then.
    static const QFont* SharedFont(Look look);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static void EnsureSharedFonts(const QFont& parentFont);
    void CaptureBackground();

    QColor m_pushedColour{0, 0, 100};
    QColor m_normalColour{0, 0, 255};
    // Taken once, at the first drawing, from what the dialog painted there.
    QPixmap m_background;
};

} // namespace ui
