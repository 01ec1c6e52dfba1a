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
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(27);
    f.setBold(true);
    edTimer->setFont(f);
    edTimer->setAlignment(Qt::AlignCenter);
    edTimer->setMinimumHeight(40);
    edTimer->setMinimumWidth(150);

    auto* time = new QGridLayout;
    time->setSpacing(2);
    auto arrow = [&](const char* name, TTimePart part, bool up) {
        auto* b = new TTimeArrowButton(this, this, part, up);
        b->SetName(QString::fromLatin1(name));
        b->setObjectName(QString::fromLatin1(name));
        b->setMinimumHeight(28);
        // Hidden arrows keep their place: the field stays where it is.
        QSizePolicy policy = b->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        b->setSizePolicy(policy);
        FArrows.Attach(b);
        time->addWidget(b, up ? 0 : 2, int(part));
        return b;
    };
    bnHourUp = arrow("bnHourUp", tpHours, true);
    bnMinUp = arrow("bnMinUp", tpMinutes, true);
    bnSecUp = arrow("bnSecUp", tpSeconds, true);
    bnHourDown = arrow("bnHourDown", tpHours, false);
    bnMinDown = arrow("bnMinDown", tpMinutes, false);
    bnSecDown = arrow("bnSecDown", tpSeconds, false);
    time->addWidget(edTimer, 1, 0, 1, 3);

    bnOptions = new TPanelButton(this, this);
    bnOptions->SetName(QStringLiteral("bnOptions"));
    bnOptions->setObjectName(QStringLiteral("bnOptions"));
    bnOptions->SetImageList(CreateMQRVBase()->im32x32XP);  // 0 a cross (off), 1 a tick (on)
    bnOptions->SetCaptionItems({MakeStateLine(QStringLiteral("Automatic Recording"), 0),
                                MakeStateLine(QStringLiteral("Automatic Recording"), 1)});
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

    SetTimeSeconds(0);
    bnOptionsClick();
}

TKQRecordOption::~TKQRecordOption() { FArrows.RepeatTimer().SetEnabled(false); }

int TKQRecordOption::TimeSeconds() const { return FArrows.Hour * 3600 + FArrows.Min * 60 + FArrows.Sec; }

void TKQRecordOption::SetTimeSeconds(int Value)
{
    const int v = std::clamp(Value, 0, MaxTimeFieldSeconds);
    FArrows.Hour = v / 3600;
    FArrows.Min = v % 3600 / 60;
    FArrows.Sec = v % 60;
    FArrows.ShowParts();
}

bool TKQRecordOption::TimerEnabled() const { return bnOptions->State() == 1; }

void TKQRecordOption::SetTimerEnabled(bool Value)
{
    bnOptions->SetState(Value ? 1 : 0);
    bnOptionsClick();
}

void TKQRecordOption::bnOptionsClick()
{
    const bool on = TimerEnabled();
    edTimer->setEnabled(on);
    for (QWidget* b : {bnHourUp, bnMinUp, bnSecUp, bnHourDown, bnMinDown, bnSecDown})
        b->setVisible(on);
}

void TKQRecordOption::bnOkClick() { SetModalResult(mrOk); }
