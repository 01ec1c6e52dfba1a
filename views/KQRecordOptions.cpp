/*
 * Builds the dialog that sets a recording interval and switches automatic recording on or off. The
 * interval lives as three stored parts in FArrows. SetTimeSeconds fills them and shows them in the
 * field, the arrows step them, and TimeSeconds adds them up again. The switch is held only as the
 * state of bnOptions, and bnOptionsClick brings the field and the arrows in line with it. A caller
 * sets both values, shows the dialog and reads them back after OK.
 */
#include "views/KQRecordOptions.h"

#include "controls/PanelButtonLines.h"
#include "controls/gui/NamedControl.h"
#include "controls/gui/PanelButton.h"
#include "core/gui/MQRVBases.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

// FArrows receives the field's pointer, which works because edTimer is declared before FArrows in
// the class and so is created first.
TKQRecordOption::TKQRecordOption(TComponent* AOwner, QWidget* Parent)
    : TForm(AOwner, Parent), edTimer(new QLineEdit(this)), FArrows(edTimer, false, 200, false)
{
    SetName(QStringLiteral("KQRecordOption"));
    setWindowTitle(QStringLiteral("Record Timer"));
    FArrows.RepeatTimer().SetName(QStringLiteral("Timer1"));
    FArrows.Sender = this;

    Label1 = new TNamedControl<QLabel>(this, this, QStringLiteral("Label1"), QStringLiteral("TTntLabel"));
    Label1->setText(QStringLiteral("Intervall"));
    edTimer->setObjectName(QStringLiteral("edTimer"));
    SetupTimeEdit(edTimer);
    edTimer->setMinimumHeight(40);
    edTimer->setMinimumWidth(150);

    auto* time = new QGridLayout;
    time->setSpacing(2);
    // Hidden arrows keep their place: the field stays where it is.
    bnHourUp = FArrows.AddButton(this, this, time, tpHours, true, 28);
    bnMinUp = FArrows.AddButton(this, this, time, tpMinutes, true, 28);
    bnSecUp = FArrows.AddButton(this, this, time, tpSeconds, true, 28);
    bnHourDown = FArrows.AddButton(this, this, time, tpHours, false, 28);
    bnMinDown = FArrows.AddButton(this, this, time, tpMinutes, false, 28);
    bnSecDown = FArrows.AddButton(this, this, time, tpSeconds, false, 28);
    time->addWidget(edTimer, 1, 0, 1, 3);

    bnOptions = new TPanelButton(this, this);
    bnOptions->SetName(QStringLiteral("bnOptions"));
    bnOptions->setObjectName(QStringLiteral("bnOptions"));
    bnOptions->SetImageList(CreateMQRVBase()->im32x32XP);  // 0 a cross (off), 1 a tick (on)
    bnOptions->SetCaptionItems({MakeStateLine(QStringLiteral("Automatic Recording"), 0),
                                MakeStateLine(QStringLiteral("Automatic Recording"), 1)});
    // The states 0 and 1 pick between the two captions above, and TimerEnabled counts state 1 as
    // on.
    bnOptions->SetStateMin(0);
    bnOptions->SetStateMax(1);
    bnOptions->SetState(0);
    bnOptions->setMinimumSize(230, 48);
    bnOptions->OnClick = [this](TComponent*) { bnOptionsClick(); };

    bnOk = new TNamedControl<QPushButton>(this, this, QStringLiteral("bnOk"), QStringLiteral("TBitBtn"));
    bnOk->setText(QStringLiteral("  OK"));
    bnOk->setIcon(QPixmap::fromImage(CreateMQRVBase()->OkCancel64x32->Image(0)));
    bnOk->setIconSize(QSize(64, 32));
    bnOk->setMinimumSize(140, 48);
    connect(bnOk, &QPushButton::clicked, this, [this] { bnOkClick(); });

    auto* top = new QHBoxLayout;
    top->addWidget(Label1, 0, Qt::AlignVCenter);
    top->addSpacing(12);
    top->addLayout(time, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(bnOptions);
    bottom->addStretch();
    bottom->addWidget(bnOk);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addStretch();
    layout->addLayout(bottom);
    resize(420, 220);

    // These two calls come last because they use the field and all six arrow buttons, which must
    // exist by then. The dialog starts at zero with the switch off.
    SetTimeSeconds(0);
    bnOptionsClick();
}

// The repeat timer is stopped while the field and the arrows still exist, as the child widgets go
// only with the base class.
TKQRecordOption::~TKQRecordOption() { FArrows.RepeatTimer().SetEnabled(false); }

int TKQRecordOption::TimeSeconds() const { return FArrows.Hour * 3600 + FArrows.Min * 60 + FArrows.Sec; }

void TKQRecordOption::SetTimeSeconds(int Value)
{
    // Clamping first keeps each part in its range. For example, 3725 gives 3725 / 3600 = 1 hour,
    // 125 / 60 = 2 minutes and 3725 % 60 = 5 seconds.
    const int v = std::clamp(Value, 0, MaxTimeFieldSeconds);
    FArrows.Hour = v / 3600;
    FArrows.Min = v % 3600 / 60;
    FArrows.Sec = v % 60;
    FArrows.ShowParts();
}

bool TKQRecordOption::TimerEnabled() const { return bnOptions->State() == 1; }

void TKQRecordOption::SetTimerEnabled(bool Value)
{
    // The handler is called directly, so the field and the arrows follow a state set from code as
    // well.
    bnOptions->SetState(Value ? 1 : 0);
    bnOptionsClick();
}

// Toggles nothing itself: it reads the state the button holds and applies it.
void TKQRecordOption::bnOptionsClick()
{
    const bool on = TimerEnabled();
    edTimer->setEnabled(on);
    for (QWidget* b : {bnHourUp, bnMinUp, bnSecUp, bnHourDown, bnMinDown, bnSecDown})
        b->setVisible(on);
}

void TKQRecordOption::bnOkClick() { SetModalResult(mrOk); }
