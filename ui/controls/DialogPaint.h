#pragma once
// The look every dialog of the program shares: the pale gradient behind the
// controls, texts straight on it, and the one dialog font with its units.
#include <QDialog>
#include <QFont>
#include <QRect>

#include <vector>

class QCheckBox;
class QPainter;
class QWidget;

namespace ui {

// The blue component of each horizontal line of the gradient, top to bottom,
// for a client area `height` pixels high (empty when it is 0 or less).
std::vector<int> GradientLevels(int height);

void PaintGradient(QPainter& painter, int width, int height);

// Texts of labels and check boxes are drawn transparently; this only fixes
// their colour (the main dialog's are blue, the others keep the default).
void SetStaticTextColour(QWidget* control, const QColor& colour);

// Templates give a check box the height of a text line, which the style's
// square does not fit into: the box grows about its middle, keeping its
// row, until the square stands whole at every scale.
void FitCheckBox(QCheckBox* box);

// The desktop's plain sans-serif face at 8 points, for every dialog.
QFont DialogFont();

// Dialog templates place controls in units of a quarter of the font's
// average character width and an eighth of its height.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int width, int height) const;
    QSize Size(int width, int height) const;
    int BaseX() const { return m_baseX; }
    int BaseY() const { return m_baseY; }

private:
    int m_baseX;
    int m_baseY;
};

// A dialog painted with the gradient, laid out in dialog units, and kept on
// the screen whenever it is shown.
class CGradientDialog : public QDialog {
    Q_OBJECT
public:
    explicit CGradientDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    const DialogUnits& Units() const { return m_units; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // Gives a control its place from the template.
    template <class W> W* Place(W* control, int x, int y, int width, int height) {
        control->setGeometry(m_units.Rect(x, y, width, height));
        return control;
    }

private:
    DialogUnits m_units;
};

} // namespace ui
