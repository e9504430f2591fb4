#pragma once
// A multi-line text drawn straight on the dialog's background: breaks at
// line feeds and at word ends, expands tabs every eight average characters.
// Lines of "label<tab>value" line up: the tab stops are set so that every
// line's first tab reaches the same column, however wide its label.
#include <QWidget>

namespace ui {

class CStaticText : public QWidget {
    Q_OBJECT
public:
    explicit CStaticText(const QString& text = {}, QWidget* parent = nullptr);
    QString Text() const { return m_text; }
    // Repaints at once, with the background under the old text.
    void SetText(const QString& text);
    // The distance between tab stops for the text: eight average characters,
    // or the least multiple of it that the widest text before a line's first
    // tab fits into with a blank to spare.
    qreal TabDistance() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

} // namespace ui
