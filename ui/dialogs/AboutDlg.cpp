#include "AboutDlg.h"

#include "ui/controls/Resources.h"
#include "ui/controls/TransparentButton.h"

#include <QLabel>

namespace ui {

CAboutDlg::CAboutDlg(QWidget* parent)
    : CGradientDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                  Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QString::fromUtf8("О программе Velmarin"));
    setFixedSize(Units().Size(235, 60));

    auto* icon = new QLabel(this);
    icon->setPixmap(ProgramIconPixmap(32));
    // An icon control keeps the icon's own size at its place.
    icon->setGeometry(QRect(Units().Rect(11, 17, 20, 20).topLeft(), QSize(32, 32)));
    Place(new QLabel(QStringLiteral("Velmarin Version 3.4"), this), 40, 10, 119, 8);
    Place(new QLabel(QString::fromUtf8("Экспорт и импорт таблиц Access"), this), 40, 25, 119, 8);
    m_ok = Place(new CTransparentButton(QStringLiteral("OK"), this), 205, 12, 16, 9);
    // The only control: it takes Enter and the first focus.
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace ui
