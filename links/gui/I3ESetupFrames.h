#pragma once
// The frame that edits one link out of four kinds (TCP server, RS-232, GPIB
// board, GPIB-LAN adapter): the host hands it the links, the frame copies
// their settings into its controls, and OK copies the shown kind back. The
// settings file keeps the kind and every given link's parameters. The
// address scan tests the addresses of the LAN list with the reachability
// probe (links/NetWorkTools.h) and stays responsive; Cancel stops it after
// the address under test. Main thread only.
#include "links/CommIFace.h"
#include "platform/Component.h"

#include <QFrame>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QWidget;
class ILANServerLink;
class TAscEdit;
class TPC488Device;
class TPrologixIEEEDevice;
class TRS232Device;

class TI3ESetupFrame : public QFrame, public TComponent {
    Q_OBJECT
public:
    explicit TI3ESetupFrame(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    QString ClassName() const override { return QStringLiteral("TI3ESetupFrame"); }

    TComDevice ActDevice() const { return FActDevice; }
    void SetActDevice(TComDevice Value);
    ILANServerLink* LANDevice() const { return FLANDevice; }
    void SetLANDevice(ILANServerLink* Value);
    TRS232Device* RS232Device() const { return FRS232Device; }
    void SetRS232Device(TRS232Device* Value);
    TPC488Device* GPIBDevice() const { return FGPIBDevice; }
    void SetGPIBDevice(TPC488Device* Value) { FGPIBDevice = Value; }
    TPrologixIEEEDevice* PrologixDevice() const { return FPrologixDevice; }
    void SetPrologixDevice(TPrologixIEEEDevice* Value) { FPrologixDevice = Value; }

    void DataToFields(TComDevice ADev);
    void FieldsToData(TComDevice ADev);
    void LoadSettings(const QString& AIniFileName);
    void StoreSettings(const QString& AIniFileName);

    void OKBtnClick();
    void CancelBtnClick();
    void rbRS232Click();
    void bnScanListClick();
    void bnPlxCheckClick();

    bool Scanning = false;
    bool BreakScan = false;
    // Runs after each scanned address, before the pending events (tests).
    std::function<void()> OnScanStep;

    // ---- controls
    QRadioButton *rbLAN, *rbRS232, *rb488, *rbPrologix;
    QPushButton *OKBtn, *CancelBtn;
    QWidget *pnLAN, *pnRS232, *pnIEEE, *pnPrologix, *Panel4;
    QLineEdit* edPort;
    QComboBox* cbLanEos;
    QStatusBar* StatusBar1;
    QComboBox* cbIPList;
    QPlainTextEdit* mmResults;
    QPushButton *bnScanList, *Scan;
    QCheckBox* cbUDP;
    QComboBox *cbRSPort, *cbRSBaud, *cbRSDataBits, *cbRSParity, *cbRSStopBits, *cbHandShake, *cbEOS;
    QLineEdit* edDevAdr;
    QComboBox* cbDevEOS;
    QLineEdit* edPlxGPIBAdr;
    TAscEdit* edPlxLANAddress;
    QComboBox* cbPlxEOS;
    QPushButton* bnPlxCheck;
    QLabel* lbPlxResult;
    QLabel* lbPort;  // the status bar's second panel

private:
    void UpdatePlxCheck();

    TComDevice FActDevice = dvLAN;
    ILANServerLink* FLANDevice = nullptr;
    TRS232Device* FRS232Device = nullptr;
    bool Loading = false;
    TPC488Device* FGPIBDevice = nullptr;
    TPrologixIEEEDevice* FPrologixDevice = nullptr;
};

// The list index of a line terminator ("CR" … "None"); -1 for one the list
// does not hold. And back: the terminator of a list index, or Current.
int EOSToIndex(TEndOfSequence E);
TEndOfSequence IndexToEOS(int Index, TEndOfSequence Current);
