/*
 * Draws the two tab images of the setup page and decides whether the tab being left may be left.
 * Progress runs through IsDone, which reads the two mandatory edits live for the DUT tab but
 * relies on the stored bSetDone for the settings tab; the tab image and the all-done answer are
 * built on it. The wizard holds only a reference to the page, and its constructor already changes
 * labels, so the page's controls must exist before it is made.
 */
#include "app/KQSetupWiz.h"

#include "app/KQ6350SetupFrame.h"
#include "controls/gui/AscEdit.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextCursor>

QImage SetupWizTabImage(bool Done)
{
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (Done) {
        // A green tick.
        p.setPen(QPen(QColor(20, 140, 40), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath tick;
        tick.moveTo(2.5, 8.5);
        tick.lineTo(6.5, 12.5);
        tick.lineTo(13.5, 3.5);
        p.drawPath(tick);
    } else {
        // An orange disc with an exclamation mark: something is missing.
        p.setPen(QPen(QColor(170, 80, 0), 1));
        p.setBrush(QColor(255, 150, 20));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 4.5), QPointF(8, 9));
        p.drawPoint(QPointF(8, 11.8));
    }
    return img;
}

TSetupWiz::TSetupWiz(TKQ6350SetupFrame& Page) : FPage(Page)
{
    SetActive(true);
    Reset();
}

void TSetupWiz::SetActive(bool Value)
{
    FActive = Value;
    for (QLabel* l : {FPage.lbSrNrStar, FPage.lbOpStar, FPage.lbCnSetStar, FPage.lbMandatory})
        l->setVisible(Value);
    for (QLabel* l : {FPage.lbSrNr, FPage.lbOp}) {
        QFont f = l->font();
        f.setBold(Value);
        l->setFont(f);
    }
}

void TSetupWiz::Reset()
{
    bDUTDone = false;
    bSetDone = false;
}

bool TSetupWiz::IsDone(const TTabSheet* ActivePage) const
{
    if (!FActive)
        return true;
    if (ActivePage == FPage.tbEUTInfo)
        return !FPage.edSerialNo->Text().isEmpty() && !FPage.edOperator->Text().isEmpty();
    if (ActivePage == FPage.tbSettings)
        return bSetDone;
    return true;
}

bool TSetupWiz::IsAllDone() const
{
    return IsDone(FPage.tbEUTInfo) && IsDone(FPage.tbSettings);
}

int TSetupWiz::GetTabImageIndex(const TTabSheet* ActivePage) const
{
    if (!FActive)
        return -1;
    return IsDone(ActivePage) ? imgDone : imgToDo;
}

void TSetupWiz::SetDone(const TTabSheet* ActivePage)
{
    if (ActivePage == FPage.tbSettings)
        bSetDone = true;
}

bool TSetupWiz::AllowNextPage(const TTabSheet* ActivePage, QPlainTextEdit* Memo)
{
    if (!FActive)
        return true;
    Memo->hide();
    // Judged whichever tab is being left, but only leaving the DUT tab can be refused: going from
    // the settings tab with an empty operator stores false here, and allow stays true.
    bDUTDone = IsDone(FPage.tbEUTInfo);
    bSetDone = true;
    Memo->clear();
    bool allow = true;
    if (!bDUTDone && ActivePage == FPage.tbEUTInfo) {
        if (FPage.edSerialNo->Text().isEmpty())
            Memo->appendPlainText(SMissingSerialNo);
        if (FPage.edOperator->Text().isEmpty())
            Memo->appendPlainText(SMissingOperator);
        allow = false;
    }
    if (!allow) {
        // Puts the cursor on the first line, so that the list of missing fields is read from its
        // start.
        QTextCursor c = Memo->textCursor();
        c.movePosition(QTextCursor::Start);
        Memo->setTextCursor(c);
        Memo->show();
        Memo->raise();
        Memo->setFocus();
    }
    return allow;
}
