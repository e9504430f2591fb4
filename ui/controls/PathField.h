#pragma once
// A read-only field for a file's path that keeps the file's name in view: a
// path too long for the field loses its middle ("/home/…/out/Clients.ddt")
// while the field has no focus. With the focus it holds the whole path, to
// be scrolled, selected and copied; the tooltip always shows it whole.
#include <QLineEdit>

class QFontMetrics;

namespace ui {

// `path` fitted into `width` pixels: as it is when it fits, else with its
// folders shortened in the middle so that the file's name stays whole.
QString ShortenPath(const QString& path, const QFontMetrics& metrics, int width);

class CPathField : public QLineEdit {
    Q_OBJECT
public:
    explicit CPathField(QWidget* parent = nullptr);

    void SetPath(const QString& path);
    QString Path() const { return m_path; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowPath();

    QString m_path;
};

} // namespace ui
