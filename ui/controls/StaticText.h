#pragma once
// A multi-line text drawn straight on the dialog's background: breaks at
// line feeds and at word ends, expands tabs every eight average characters.
#include <QWidget>

namespace ui {

class CStaticText : public QWidget {
    Q_OBJECT
public:
    explicit CStaticText(const QString& text = {}, QWidget* parent = nullptr);
    QString Text() const { return m_text; }
    // Repaints at once, with the background under the old text.
    void SetText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

} // namespace ui
