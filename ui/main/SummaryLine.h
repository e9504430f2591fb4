#pragma once
// The two lines under the main dialog's options that say what the last
// transfer did: the headline, cut at its end when too long, and the time
// with the file, whose path loses its middle so that the name shows. The
// tooltip holds every table's sentence and the remarks in full.
#include "TransferReport.h"

#include <QWidget>

namespace ui {

class CSummaryLine : public QWidget {
    Q_OBJECT
public:
    explicit CSummaryLine(QWidget* parent = nullptr);

    void SetText(const SummaryText& text);
    const SummaryText& Text() const { return m_text; }
    // The two lines as they would stand with room enough.
    QString FirstLine() const { return m_text.headline; }
    QString SecondLine() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SummaryText m_text;
};

} // namespace ui
