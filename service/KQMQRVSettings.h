#pragma once
// TKQMQRVSettingsForm ("MQRV Settings"): the service form in which the
// factory calibration of an instrument is documented: its date, who
// calibrated, and a running history of these entries in a file per model
// ("<configuration folder><model text>.his", one tab-separated line per
// entry: date and time, operator, serial number, calibration date, and for
// a factory store an empty field and "Factory Setup Stored"). From it the
// present settings become the factory settings.
//
// The history file is written beside the old one and renamed over it
// (CR LF line ends, Windows-1252); reading takes LF as well. A missing file
// is made by the first entry. The instrument-link service page opens the
// form (in service mode). Not on the bus. Main thread only.
#include "platform/gui/Forms.h"

#include <QString>

class QDateEdit;
class QLineEdit;
class QPlainTextEdit;
class TKQGlobal;
class TPanelButton;
class TTabSheet;
class TXPPageControl;

class TKQMQRVSettingsForm : public TForm {
    Q_OBJECT
public:
    explicit TKQMQRVSettingsForm(TKQGlobal& Global, TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    QString ClassName() const override { return QStringLiteral("TKQMQRVSettingsForm"); }

    // ---- components ----
    TXPPageControl* PageControl1 = nullptr;  // tabs on the right
    TTabSheet* tsCalibration = nullptr;
    QDateEdit* dtLastCalDate = nullptr;    // "Factory Calibration Date"
    QLineEdit* edLastCalDate = nullptr;    // the stored calibration date as text
    QLineEdit* edOperator = nullptr;       // "Calibrated by"
    QPlainTextEdit* mmHistory = nullptr;   // "History"
    TPanelButton* bnFactorySettings = nullptr;
    TPanelButton* pnOK = nullptr;
    TPanelButton* pnCancel = nullptr;

    // ---- data ----
    bool IsSaved = false;
    QString HistoryFile;

    // ---- operations ----
    // What showing the form does (Execute runs it before the modal loop).
    void FormShow();
    int Execute();
    void DataToFields();
    void FieldsToData(bool FactoryStore);
    void bnFactorySettingsClick();
    void pnOKClick();
    void pnCancelClick();

    // The history file of this instrument: configuration folder + model text + ".his".
    QString HistoryFileName() const;

private:
    // False (after the message, with the operator field focused) when no
    // operator is given.
    bool CheckOperator();

    TKQGlobal& FGlobal;
};
