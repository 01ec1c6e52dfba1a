/*
 * Runs a small tool window with a read-only text and a Break button, and keeps its position in the
 * ini file named by KQWinCFGFileName. Loading and storing build their keys from Tag, so Tag has to
 * be set before either is called. A Break click calls OnBreak first, then stores the position and
 * closes.
 */
#include "sequences/gui/KQSeqRun.h"

#include "controls/gui/PanelButton.h"
#include "engine/KQFolders.h"
#include "platform/IniFile.h"
#include "platform/gui/GuiDialogs.h"

#include <QPlainTextEdit>

namespace {
const QString SRunSection = QStringLiteral("SeqRunForm");
}

TSeqRunForm::TSeqRunForm(TComponent* AOwner, QWidget* Parent) : TForm(AOwner, Parent)
{
    setObjectName(QStringLiteral("SeqRunForm"));
    SetCaption(QStringLiteral("Sequence Running ..."));
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    // A run's window: the main window's keys work while it has the keyboard.
    MarkUnaskedBox(this);
    move(500, 500);
    mmSource = new QPlainTextEdit(this);
    mmSource->setObjectName(QStringLiteral("mmSource"));
    mmSource->setReadOnly(true);
    mmSource->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmSource->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmSource->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    bnBreak = new TPanelButton(this, Panel1);
    bnBreak->setObjectName(QStringLiteral("bnBreak"));
    bnBreak->SetCaptionItems({QStringLiteral("\"Break\",-1")});
    bnBreak->OnClick = [this](TComponent*) { bnBreakClick(); };
    ArrangeControls();
}

void TSeqRunForm::LoadSettings()
{
    if (KQWinCFGFileName.isEmpty())
        return;
    TIniFile ini(KQWinCFGFileName);
    // The present position is the default, so a missing key leaves that coordinate as it is. Tag 1
    // reads "Left[1]" and "Top[1]".
    move(ini.ReadInteger(SRunSection, QStringLiteral("Left[%1]").arg(Tag), x()),
         ini.ReadInteger(SRunSection, QStringLiteral("Top[%1]").arg(Tag), y()));
}

void TSeqRunForm::StoreSettings()
{
    if (KQWinCFGFileName.isEmpty())
        return;
    TIniFile ini(KQWinCFGFileName);
    ini.WriteInteger(SRunSection, QStringLiteral("Left[%1]").arg(Tag), x());
    ini.WriteInteger(SRunSection, QStringLiteral("Top[%1]").arg(Tag), y());
    ini.UpdateFile();
}

void TSeqRunForm::ArrangeControls()
{
    const int panel = 48;
    // isVisibleTo asks whether the memo would show with the window, so the answer is right before
    // the window itself is shown, as in the constructor. With the memo the button stands at x =
    // (300 - 90) / 2 = 105, without it at 30.
    if (mmSource->isVisibleTo(this)) {
        setFixedSize(300, 177 + panel);
        mmSource->setGeometry(0, 0, 300, 177);
        Panel1->setGeometry(0, 177, 300, panel);
    } else {
        setFixedSize(150, 75);
        Panel1->setGeometry(0, 75 - panel, 150, panel);
    }
    const int bw = 90, bh = 36;
    bnBreak->setGeometry((Panel1->width() - bw) / 2, (panel - bh) / 2, bw, bh);
}

void TSeqRunForm::showEvent(QShowEvent* e)
{
    ArrangeControls();
    TForm::showEvent(e);
}

void TSeqRunForm::bnBreakClick()
{
    // Another Tag stops nothing, but the window still stores its position and closes.
    if (Tag >= 0 && Tag <= 2 && OnBreak)
        OnBreak(int(Tag));
    StoreSettings();
    close();
}
