/*
 * Records a factory calibration in a modal form. Execute loads the stored calibration date and the
 * history file into the fields, then waits for a button. The factory button and OK both go through
 * CheckOperator and then FieldsToData, which stores the date in the global settings and rewrites
 * the history with one more entry. IsSaved links the two buttons: once a factory store has been
 * made, OK no longer asks for one. The settings are read and written here under the lock of
 * FGlobal.SettingsFile.
 */
#include "service/KQMQRVSettings.h"

#include "service/KQMQRVHistory.h"

#include "controls/gui/PanelButton.h"
#include "controls/gui/XPPageControls.h"
#include "core/DateTimeText.h"
#include "core/KQConsts.h"
#include "core/KQMessages.h"
#include "core/StrTools.h"
#include "core/WinMsgList.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "platform/FormatSettings.h"
#include "platform/IniFile.h"
#include "platform/WallClock.h"

#include <QDateEdit>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Day 0 of the day count used by the date conversions below: 1 January 1900 is day 2.
const QDate MQRVDayZero(1899, 12, 30);

}  // namespace

TKQMQRVSettingsForm::TKQMQRVSettingsForm(TKQGlobal& Global, TComponent* AOwner, QWidget* Parent)
    : TForm(AOwner, Parent), FGlobal(Global)
{
    SetName(QStringLiteral("KQMQRVSettingsForm"));
    setObjectName(QStringLiteral("KQMQRVSettingsForm"));
    SetCaption(QStringLiteral("MQRV Settings"));
    resize(640, 420);

    PageControl1 = new TXPPageControl(this, this);
    PageControl1->SetName(QStringLiteral("PageControl1"));
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->SetTabPosition(tpRight);
    tsCalibration = PageControl1->AddPage(QStringLiteral("Calibration"));
    tsCalibration->SetName(QStringLiteral("tsCalibration"));
    tsCalibration->setObjectName(QStringLiteral("tsCalibration"));

    dtLastCalDate = new QDateEdit(tsCalibration);
    dtLastCalDate->setObjectName(QStringLiteral("dtLastCalDate"));
    dtLastCalDate->setCalendarPopup(true);
    dtLastCalDate->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    edLastCalDate = new QLineEdit(tsCalibration);
    edLastCalDate->setObjectName(QStringLiteral("edLastCalDate"));
    edOperator = new QLineEdit(tsCalibration);
    edOperator->setObjectName(QStringLiteral("edOperator"));
    mmHistory = new QPlainTextEdit(tsCalibration);
    mmHistory->setObjectName(QStringLiteral("mmHistory"));
    mmHistory->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmHistory->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmHistory->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto* grid = new QGridLayout(tsCalibration);
    grid->addWidget(new QLabel(QStringLiteral("Factory Calibration Date"), tsCalibration), 0, 0);
    grid->addWidget(dtLastCalDate, 0, 1);
    grid->addWidget(edLastCalDate, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Calibrated by"), tsCalibration), 1, 0);
    grid->addWidget(edOperator, 1, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("History"), tsCalibration), 2, 0, 1, 3);
    grid->addWidget(mmHistory, 3, 0, 1, 3);
    grid->setRowStretch(3, 1);
    grid->setColumnStretch(2, 1);

    auto button = [this](const QString& Name, const QString& Caption) {
        auto* b = new TPanelButton(this, this);
        b->SetName(Name);
        b->setObjectName(Name);
        SetupStates(b, {QStringLiteral("\"%1\",-1").arg(Caption)}, 0, 0, 0);
        b->setMinimumHeight(40);
        // A click leaves the keyboard focus in the field being edited.
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    bnFactorySettings = button(QStringLiteral("bnFactorySettings"), QStringLiteral("Save As Factory Settings"));
    bnFactorySettings->OnClick = [this](TComponent*) { bnFactorySettingsClick(); };
    pnOK = button(QStringLiteral("pnOK"), QStringLiteral("OK"));
    pnOK->OnClick = [this](TComponent*) { pnOKClick(); };
    pnCancel = button(QStringLiteral("pnCancel"), QStringLiteral("Cancel"));
    pnCancel->OnClick = [this](TComponent*) { pnCancelClick(); };

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(bnFactorySettings, 2);
    buttons->addStretch(1);
    buttons->addWidget(pnOK, 1);
    buttons->addWidget(pnCancel, 1);
    auto* all = new QVBoxLayout(this);
    all->addWidget(PageControl1, 1);
    all->addLayout(buttons);
    PageControl1->SetActivePage(tsCalibration);
}

QString TKQMQRVSettingsForm::HistoryFileName() const
{
    QString folder = QFileInfo(KQWinCFGFileName).absolutePath();
    // absolutePath ends in a slash for a root folder but not otherwise, so the separator is added
    // on demand: "/cfg" and model text "M" give "/cfg/M.his".
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + FGlobal.KQModelRegStr + QStringLiteral(".his");
}

// The path has to be set before DataToFields, which opens HistoryFile. Clearing IsSaved makes OK
// ask about the factory store again at the next showing.
void TKQMQRVSettingsForm::FormShow()
{
    HistoryFile = HistoryFileName();
    IsSaved = false;
    DataToFields();
}

int TKQMQRVSettingsForm::Execute()
{
    FormShow();
    return ShowModal();
}

void TKQMQRVSettingsForm::DataToFields()
{
    QString stored;
    {
        // The lock covers just the copy; parsing and filling the widgets work on the local text.
        std::lock_guard<std::recursive_mutex> g(FGlobal.SettingsFile.Lock());
        stored = FGlobal.Settings.LastCalibrationDate;
    }
    // Shown as stored, so a text that does not parse stays visible while the date picker falls
    // back to today.
    edLastCalDate->setText(stored);
    double days = 0;
    QDate date = Now().date();
    // The whole part of the count is the date and the fraction the time of day: 45000.75 is
    // floored to 45000, which is 15 March 2023.
    if (TryStrToDateTimeWith(stored, days, FormatSettings(), true))
        date = MQRVDayZero.addDays(qint64(std::floor(days)));
    dtLastCalDate->setDate(date);
    // Emptied first, so that a file that cannot be opened leaves an empty memo and not the entries
    // of an earlier load.
    mmHistory->clear();
    QFile f(HistoryFile);
    if (f.open(QIODevice::ReadOnly))
        mmHistory->setPlainText(HistoryMemoText(f.readAll()));
}

void TKQMQRVSettingsForm::FieldsToData(bool FactoryStore)
{
    const QDate date = dtLastCalDate->date();
    // Written with the same FormatSettings() that DataToFields parses with; changing the format on
    // one side alone would make the stored date unreadable or swap its parts.
    const QString dateText =
        FormatDateTimeWith(FormatSettings().ShortDateFormat, double(MQRVDayZero.daysTo(date)), FormatSettings());
    QString serial;
    {
        // Date and serial number are handled under one lock, which is released before the file is
        // written.
        std::lock_guard<std::recursive_mutex> g(FGlobal.SettingsFile.Lock());
        FGlobal.Settings.LastCalibrationDate = dateText;
        serial = FGlobal.Settings.SerialNr;
    }
    // The memo is the working copy of the history: changes typed into it by hand reach the file
    // together with the new entry.
    mmHistory->appendPlainText(HistoryLine(DateTimeToStrWith(DateTimeToDays(Now()), FormatSettings()),
                                           edOperator->text(), serial, edLastCalDate->text(), FactoryStore));
    // The whole history in place of the old file.
    WriteFileAtomic(HistoryFile, HistoryFileBytes(mmHistory->toPlainText()));
}

bool TKQMQRVSettingsForm::CheckOperator()
{
    // A name of blanks alone counts as missing.
    if (!IsBlankStr(edOperator->text()))
        return true;
    MessageDlg(KQConsts::SErrEnterOperator(), mtError, mbOK);
    // The page comes to the front before setFocus, since a field on a hidden page could not take
    // the keyboard input.
    PageControl1->SetActivePage(tsCalibration);
    edOperator->setFocus();
    return false;
}

void TKQMQRVSettingsForm::bnFactorySettingsClick()
{
    if (!CheckOperator())
        return;
    // Runs before the factory store, so that the settings already hold the new calibration date
    // when they are saved.
    FieldsToData(true);
    FGlobal.SaveToFactorySettings();
    // The form stays open; a following OK skips its question but still adds a history line of its
    // own.
    IsSaved = true;
}

void TKQMQRVSettingsForm::pnOKClick()
{
    // Without an operator nothing is written and the form stays open.
    if (!CheckOperator())
        return;
    FieldsToData(false);
    // The question appears just when IsSaved is false; answering no skips the factory store, and
    // the rest of OK still runs.
    if (!IsSaved && MessageDlg(KQConsts::SMsgStoreAsFactory(), mtConfirmation, mbYesNo) == mrYes)
        FGlobal.SaveToFactorySettings();
    // The pointer is loaded once into a local, so the test and the call use the same value; with
    // no bus the notification is skipped.
    if (TWinMsgList* bus = FGlobal.WinMsgList.load())
        bus->SendNotifyAll(wm_LoadSettings, 0, 0);
    FGlobal.SettingsChanged(true, 0);
    SetModalResult(mrOk);
}

// Closes without writing, but does not take back a date, history line or factory store already
// made with the factory button.
void TKQMQRVSettingsForm::pnCancelClick()
{
    SetModalResult(mrCancel);
}
