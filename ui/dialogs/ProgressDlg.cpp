/*
 * Shows how far a running transfer has got and answers the messages it sends through SendMessage.
 * A progress message moves the bar and then lets waiting events run; an abort query goes on to
 * AnswerAbortQuery, with this window as the owner of its question. Both are handled inside the
 * sender's call, so changes are drawn with repaint() instead of waiting for a later paint event.
 */
#include "ProgressDlg.h"

#include "TransferEvents.h"
#include "engine/TableTransfer.h"
#include "ui/controls/StaticText.h"
#include "ui/controls/Text.h"

#include <QGuiApplication>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>

namespace ui {

CProgressDlg::CProgressDlg(QWidget* parent)
    : CGradientDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint), m_progress(new QProgressBar(this)),
      m_description(new CStaticText(QStringLiteral("Static"), this)) {
    WatchKeys();
    setFixedSize(Units().Size(244, 65));
    Place(m_description, 7, 7, 230, 40);
    Place(m_progress, 7, 51, 230, 7);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_description->SetText(ToQString(m_text));
    // Centred as it opens, with no owner to centre on.
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void CProgressDlg::SetText(const CString& text) {
    m_text = text;
    m_description->SetText(ToQString(m_text));
    if (isVisible())
        repaint();
}

void CProgressDlg::paintEvent(QPaintEvent* event) {
    CGradientDialog::paintEvent(event);
    QPainter painter(this);
    const QRect outer = rect();
    // A dark line outside, a light one within: raised, as a modal frame is.
    const QColor dark(96, 96, 96), light(255, 255, 255);
    // One pixel in from the outer ring, so the two lines touch without overlapping: in a window
    // 200 wide the outer ring's columns are 0 and 199, the inner ring's 1 and 198.
    const QRect inner = outer.adjusted(1, 1, -1, -1);
    for (const auto& [ring, colour] : {std::pair{outer, dark}, std::pair{inner, light}}) {
        painter.fillRect(ring.left(), ring.top(), ring.width(), 1, colour);
        painter.fillRect(ring.left(), ring.bottom(), ring.width(), 1, colour);
        painter.fillRect(ring.left(), ring.top(), 1, ring.height(), colour);
        painter.fillRect(ring.right(), ring.top(), 1, ring.height(), colour);
    }
}

int CProgressDlg::Position() const {
    return m_progress->value();
}

// The meaning of 0 depends on the message: progress gives it every time, whereas for the abort
// query it means stop.
LRESULT CProgressDlg::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TRANSFER_PROGRESS)
        return OnTransferProgress(wParam, lParam);
    if (message == WM_TRANSFER_ABORT)
        return OnTransferAbortQuery(wParam, lParam);
    return 0;
}

LRESULT CProgressDlg::OnTransferProgress(WPARAM wParam, LPARAM) {
    // QProgressBar ignores a value outside its range, so without the clamp 101 would leave the bar
    // where it stood. Clamping before the cast also keeps a huge value from becoming a negative
    // int.
    m_progress->setValue(static_cast<int>(wParam > 100 ? 100 : wParam));
    if (isVisible())
        repaint();
    ProcessTransferEvents();
    return 0;
}

LRESULT CProgressDlg::OnTransferAbortQuery(WPARAM, LPARAM) {
    return AnswerAbortQuery(this);
}

} // namespace ui
