/*
 * Builds the setup page for four kinds of instrument link (LAN, RS-232, GPIB board, Prologix
 * adapter) and moves settings between its input fields, the attached device objects and an ini
 * file. The radio buttons choose FActDevice, which decides the one panel shown and the one device
 * that OK writes to. DataToFields copies a device into its panel and FieldsToData copies back,
 * both doing nothing for a device pointer that is null. LoadSettings and StoreSettings work on the
 * devices, so edits in the fields reach the ini file only after FieldsToData has run. Two buttons
 * test reachability: one pings the LAN address list, the other pings the Prologix adapter and then
 * serial-polls the GPIB device.
 */
#include "links/gui/I3ESetupFrames.h"

#include "controls/gui/AscEdit.h"
#include "core/StrTools.h"
#include "links/CommIFaceGPIB.h"
#include "links/CommIFacePrologix.h"
#include "links/CommIFaceRS232.h"
#include "links/LANServerLink.h"
#include "links/LinkSettings.h"
#include "links/NetWorkTools.h"
#include "platform/IniFile.h"
#include "platform/Messages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QVBoxLayout>

namespace {

// Parallel to the entries of cbRSBaud: the list index is used directly as the index here, so both
// must keep the same order and the same seven entries.
const uint32_t kBaudRates[] = {2400, 4800, 9600, 19200, 38400, 57600, 115200};
// Used for the list scan and the Prologix check alike; both ping from a click handler, so a longer
// time-out holds the window up longer for each silent address.
constexpr uint32_t kPingTimeOutMs = 100;

// Shared by the four EOS boxes. The order is fixed by EOSToIndex and IndexToEOS: entries 0 to 4
// are the enum values themselves, entry 5 is eosNone.
QStringList EOSItems()
{
    return {QStringLiteral("CR"), QStringLiteral("LF"), QStringLiteral("CR&LF"), QStringLiteral("EOI"),
            QStringLiteral("EOILF"), QStringLiteral("None")};
}

// The box belongs to Parent, which deletes it. Callers work with the index and not the text, so
// the order of Items carries meaning.
QComboBox* DropDown(const QStringList& Items, const char* Name, QWidget* Parent)
{
    auto* c = new QComboBox(Parent);
    c->setObjectName(QString::fromLatin1(Name));
    c->addItems(Items);
    return c;
}

// The number of a field; false (Value untouched) when it is not one.
bool FieldNumber(const QString& Text, int& Value)
{
    bool ok = false;
    // toInt clears ok for empty text, stray characters and numbers beyond int, so "12a" is refused
    // while " 12 " passes after trimming. The range is left to the caller.
    const int v = Text.trimmed().toInt(&ok);
    if (ok)
        Value = v;
    return ok;
}

// Handshake list: "None", "XOn / XOff", "RTS / CTS".
int ProtocolToIndex(TRs232Protocol P)
{
    switch (P) {
        case rsNoProtocol: return 0;
        case rsXOn_XOff: return 1;
        case rsRTS_CTS: return 2;
    }
    // A protocol without an entry leaves the box with no selection, and FieldsToData then keeps
    // the device's protocol as it is.
    return -1;
}

}  // namespace

// Relies on eosCR to eosEOILF being consecutive and equal to the list indexes 0 to 4. eosNone is
// mapped by hand to 5, whatever its enum value; another value gives -1, which clears the
// selection.
int EOSToIndex(TEndOfSequence E)
{
    if (E >= eosCR && E <= eosEOILF)
        return int(E);
    return E == eosNone ? 5 : -1;
}

// Inverse of EOSToIndex. With no selection (-1) it returns Current, so a setting the list cannot
// show survives a pass through DataToFields and FieldsToData unchanged.
TEndOfSequence IndexToEOS(int Index, TEndOfSequence Current)
{
    if (Index >= 0 && Index <= 4)
        return TEndOfSequence(Index);
    return Index == 5 ? eosNone : Current;
}

// Builds all four panels at once and stacks them in a single grid cell; switching the device kind
// only changes their visibility, so text typed in a hidden panel stays there. The widgets are
// children of the frame or its panels and go with them.
TI3ESetupFrame::TI3ESetupFrame(TComponent* AOwner, QWidget* Parent) : QFrame(Parent), TComponent(AOwner)
{
    setObjectName(QStringLiteral("I3ESetupFrame"));
    auto* root = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    root->addLayout(left, 1);

    auto* kinds = new QGroupBox(this);
    auto* kl = new QHBoxLayout(kinds);
    rbLAN = new QRadioButton(QStringLiteral("LAN"), kinds);
    rbRS232 = new QRadioButton(QStringLiteral("RS 232 "), kinds);
    rb488 = new QRadioButton(QStringLiteral("IEEE 488"), kinds);
    rbPrologix = new QRadioButton(QStringLiteral("Prologix"), kinds);
    auto* group = new QButtonGroup(kinds);
    for (QRadioButton* rb : {rbLAN, rbRS232, rb488, rbPrologix}) {
        group->addButton(rb);
        kl->addWidget(rb);
        // clicked is emitted for the user's click but not by setChecked, so DataToFields can check
        // a button without coming back here.
        connect(rb, &QRadioButton::clicked, this, [this] { rbRS232Click(); });
    }
    rbLAN->setChecked(true);
    left->addWidget(kinds);

    auto* area = new QWidget(this);
    auto* al = new QGridLayout(area);
    al->setContentsMargins(0, 0, 0, 0);
    left->addWidget(area, 1);

    // ---- LAN
    pnLAN = new QWidget(area);
    pnLAN->setObjectName(QStringLiteral("pnLAN"));
    {
        auto* l = new QGridLayout(pnLAN);
        l->addWidget(new QLabel(QStringLiteral("Port"), pnLAN), 0, 0);
        edPort = new QLineEdit(pnLAN);
        edPort->setAlignment(Qt::AlignRight);
        l->addWidget(edPort, 0, 1);
        l->addWidget(new QLabel(QStringLiteral("EOS"), pnLAN), 0, 2);
        cbLanEos = DropDown(EOSItems(), "cbLanEos", pnLAN);
        l->addWidget(cbLanEos, 0, 3);
        Panel4 = new QWidget(pnLAN);
        auto* p4 = new QGridLayout(Panel4);
        p4->setContentsMargins(0, 0, 0, 0);
        cbIPList = new QComboBox(Panel4);
        cbIPList->setEditable(true);
        cbIPList->addItems({QStringLiteral("127.0.0.1")});
        p4->addWidget(cbIPList, 0, 0);
        bnScanList = new QPushButton(QStringLiteral("Scan List"), Panel4);
        connect(bnScanList, &QPushButton::clicked, this, [this] { bnScanListClick(); });
        p4->addWidget(bnScanList, 0, 1);
        Scan = new QPushButton(QStringLiteral("Scan"), Panel4);
        Scan->hide();
        cbUDP = new QCheckBox(QStringLiteral("UDP"), Panel4);
        cbUDP->hide();
        mmResults = new QPlainTextEdit(Panel4);
        mmResults->setReadOnly(true);
        p4->addWidget(mmResults, 1, 0, 1, 2);
        l->addWidget(Panel4, 1, 0, 1, 4);
        StatusBar1 = new QStatusBar(pnLAN);
        StatusBar1->setSizeGripEnabled(false);
        auto* host = new QLabel(StatusBar1);
        // SetLANDevice finds this label by its object name to show the local host name; the two
        // names must match.
        host->setObjectName(QStringLiteral("Panel0"));
        host->setMinimumWidth(75);
        lbPort = new QLabel(StatusBar1);
        lbPort->setMinimumWidth(50);
        StatusBar1->addWidget(host);
        StatusBar1->addWidget(lbPort);
        l->addWidget(StatusBar1, 2, 0, 1, 4);
        l->setRowStretch(1, 1);
    }
    // ---- RS-232
    pnRS232 = new QWidget(area);
    pnRS232->setObjectName(QStringLiteral("pnRS232"));
    {
        auto* l = new QGridLayout(pnRS232);
        QStringList ports;
        for (int i = 1; i <= 16; ++i)
            ports << QStringLiteral("Com %1").arg(i);
        cbRSPort = DropDown(ports, "cbRSPort", pnRS232);
        cbRSBaud = DropDown({QStringLiteral("2400"), QStringLiteral("4800 "), QStringLiteral("9600 "),
                             QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("57600"),
                             QStringLiteral("115200")},
                            "cbRSBaud", pnRS232);
        cbRSDataBits = DropDown({QStringLiteral("7"), QStringLiteral("8")}, "cbRSDataBits", pnRS232);
        cbRSParity = DropDown({QStringLiteral("None"), QStringLiteral("Odd"), QStringLiteral("Even")}, "cbRSParity", pnRS232);
        cbRSStopBits = DropDown({QStringLiteral("1"), QStringLiteral("2")}, "cbRSStopBits", pnRS232);
        cbHandShake = DropDown({QStringLiteral("None"), QStringLiteral("XOn / XOff"), QStringLiteral("RTS / CTS")},
                               "cbHandShake", pnRS232);
        cbEOS = DropDown(EOSItems(), "cbEOS", pnRS232);
        const std::pair<const char*, QComboBox*> rows[] = {
            {"Port", cbRSPort},          {"Baudrate", cbRSBaud},     {"Data Bits", cbRSDataBits},
            {"Parity", cbRSParity},      {"Stop Bits", cbRSStopBits}, {"Handshake", cbHandShake},
            {"EOS", cbEOS}};
        int r = 0;
        // r advances once per row, after the box is placed. With seven rows it ends at 7, and the
        // stretch given to that empty row below pushes the fields to the top.
        for (const auto& [caption, box] : rows) {
            l->addWidget(new QLabel(QString::fromLatin1(caption), pnRS232), r, 0);
            l->addWidget(box, r++, 1);
        }
        l->setRowStretch(r, 1);
    }
    // ---- GPIB board
    pnIEEE = new QWidget(area);
    pnIEEE->setObjectName(QStringLiteral("pnIEEE"));
    {
        auto* l = new QGridLayout(pnIEEE);
        l->addWidget(new QLabel(QStringLiteral("GPIB Device Address:"), pnIEEE), 0, 0);
        edDevAdr = new QLineEdit(QStringLiteral("2"), pnIEEE);
        l->addWidget(edDevAdr, 0, 1);
        l->addWidget(new QLabel(QStringLiteral("EOS"), pnIEEE), 1, 0);
        cbDevEOS = DropDown(EOSItems(), "cbDevEOS", pnIEEE);
        l->addWidget(cbDevEOS, 1, 1);
        l->setRowStretch(2, 1);
    }
    // ---- GPIB-LAN adapter
    pnPrologix = new QWidget(area);
    pnPrologix->setObjectName(QStringLiteral("pnPrologix"));
    {
        auto* l = new QGridLayout(pnPrologix);
        l->addWidget(new QLabel(QStringLiteral("GPIB Device Address:"), pnPrologix), 0, 0);
        edPlxGPIBAdr = new QLineEdit(QStringLiteral("2"), pnPrologix);
        l->addWidget(edPlxGPIBAdr, 0, 1);
        l->addWidget(new QLabel(QStringLiteral("IP Address"), pnPrologix), 1, 0);
        edPlxLANAddress = new TAscEdit(this, pnPrologix);
        edPlxLANAddress->SetName(QStringLiteral("edPlxLANAddress"));
        edPlxLANAddress->SectionName = QStringLiteral("I3ESetupFrame.edAddress");
        l->addWidget(edPlxLANAddress, 1, 1);
        l->addWidget(new QLabel(QStringLiteral("EOS"), pnPrologix), 2, 0);
        cbPlxEOS = DropDown(EOSItems(), "cbPlxEOS", pnPrologix);
        l->addWidget(cbPlxEOS, 2, 1);
        bnPlxCheck = new QPushButton(QStringLiteral("Check"), pnPrologix);
        connect(bnPlxCheck, &QPushButton::clicked, this, [this] { bnPlxCheckClick(); });
        l->addWidget(bnPlxCheck, 3, 0);
        lbPlxResult = new QLabel(pnPrologix);
        l->addWidget(lbPlxResult, 3, 1);
        l->setRowStretch(4, 1);
    }
    // All panels share cell (0, 0), so exactly one may be visible at a time; SetActDevice sees to
    // that.
    for (QWidget* p : {pnLAN, pnRS232, pnIEEE, pnPrologix})
        al->addWidget(p, 0, 0);

    auto* right = new QVBoxLayout;
    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
    right->addWidget(OKBtn);
    right->addWidget(CancelBtn);
    right->addStretch(1);
    root->addLayout(right);

    // These calls come last because they use the panels, the fields, the status bar and bnPlxCheck
    // without checking that they exist.
    SetActDevice(dvLAN);
    SetLANDevice(nullptr);
    SetRS232Device(nullptr);
    UpdatePlxCheck();
}

// Switches the visible panel and remembers the kind, but neither loads nor stores fields. The
// radio buttons are not touched here; DataToFields brings them in line with FActDevice.
void TI3ESetupFrame::SetActDevice(TComDevice Value)
{
    FActDevice = Value;
    pnRS232->setVisible(Value == dvRS232);
    pnIEEE->setVisible(Value == dvGPIB);
    pnLAN->setVisible(Value == dvLAN);
    pnPrologix->setVisible(Value == dvPrologix);
}

// Null is allowed: the port and EOS fields then keep their contents, while the radio buttons and
// the host name are still refreshed.
void TI3ESetupFrame::SetLANDevice(ILANServerLink* Value)
{
    FLANDevice = Value;
    DataToFields(dvLAN);
    if (auto* host = StatusBar1->findChild<QLabel*>(QStringLiteral("Panel0")))
        host->setText(GetLocalHostName());
}

void TI3ESetupFrame::SetRS232Device(TRS232Device* Value)
{
    FRS232Device = Value;
    DataToFields(dvRS232);
}

// The check needs a device to poll, so its button is enabled only while a Prologix device is
// attached. DataToFields calls this each time, which picks up a changed pointer.
void TI3ESetupFrame::UpdatePlxCheck() { bnPlxCheck->setEnabled(FPrologixDevice != nullptr); }

// ADev selects the fields to fill, whereas the radio buttons follow FActDevice. The two may
// differ: LoadSettings fills the panel of each attached device, one after another, without
// changing the kind on show.
void TI3ESetupFrame::DataToFields(TComDevice ADev)
{
    // Makes rbRS232Click return at once while the buttons are being set from code.
    Loading = true;
    switch (FActDevice) {
        case dvLAN: rbLAN->setChecked(true); break;
        case dvGPIB: rb488->setChecked(true); break;
        case dvRS232: rbRS232->setChecked(true); break;
        case dvPrologix: rbPrologix->setChecked(true); break;
    }
    if (ADev == dvRS232 && FRS232Device) {
        const int port = int(FRS232Device->ComPort());
        // The port's enum value doubles as the list index. With 16 entries, a value of 16 or more
        // shows as no selection, and FieldsToData then leaves the device's port alone.
        cbRSPort->setCurrentIndex(port < cbRSPort->count() ? port : -1);
        // Index 2 is 9600, shown when the device's rate is not in the table. FieldsToData would
        // then store 9600, so an unlisted rate does not survive OK.
        int baud = 2;
        for (int i = 0; i < 7; ++i)
            if (kBaudRates[i] == FRS232Device->BaudRate())
                baud = i;
        cbRSBaud->setCurrentIndex(baud);
        cbRSDataBits->setCurrentIndex(FRS232Device->DataBits() == 7 ? 0 : 1);
        cbRSStopBits->setCurrentIndex(FRS232Device->StopBits() == 1 ? 0 : 1);
        cbRSParity->setCurrentIndex(int(FRS232Device->Parity()));
        cbHandShake->setCurrentIndex(ProtocolToIndex(FRS232Device->Protocol()));
        cbEOS->setCurrentIndex(EOSToIndex(FRS232Device->EOS()));
    }
    if (ADev == dvGPIB && FGPIBDevice)
        edDevAdr->setText(QString::number(FGPIBDevice->GPIBAddress()));
    if (ADev == dvLAN && FLANDevice) {
        cbLanEos->setCurrentIndex(EOSToIndex(FLANDevice->EOS()));
        edPort->setText(QString::number(FLANDevice->Port()));
    }
    if (ADev == dvPrologix && FPrologixDevice) {
        // The IP address belongs to the controller and not to the device, and a device may have no
        // controller; the field is emptied in that case.
        edPlxLANAddress->setText(FPrologixDevice->Controller() ? FPrologixDevice->Controller()->IPAddress() : QString());
        edPlxGPIBAdr->setText(QString::number(FPrologixDevice->GPIBAddress()));
        cbPlxEOS->setCurrentIndex(EOSToIndex(FPrologixDevice->EOS()));
    }
    UpdatePlxCheck();
    Loading = false;
}

// Writes the fields of one kind into its device. Entries that are no number or out of range are
// dropped without a message: the device keeps its old value and the field keeps the text.
void TI3ESetupFrame::FieldsToData(TComDevice ADev)
{
    if (ADev == dvRS232 && FRS232Device) {
        if (cbRSPort->currentIndex() >= 0)
            FRS232Device->SetComPort(TRs232Port(cbRSPort->currentIndex()));
        const int b = cbRSBaud->currentIndex();
        // The bounds check protects the table lookup, since an empty selection gives -1; 9600 is
        // the fallback.
        FRS232Device->SetBaudRate(b >= 0 && b < 7 ? kBaudRates[b] : 9600);
        FRS232Device->SetDataBits(cbRSDataBits->currentIndex() != 0 ? 8 : 7);
        FRS232Device->SetStopBits(cbRSStopBits->currentIndex() == 1 ? 0 : 1);
        // The cast relies on the list None, Odd, Even following the order of TRs232Parity;
        // DataToFields makes the same assumption the other way round.
        if (cbRSParity->currentIndex() >= 0)
            FRS232Device->SetParity(TRs232Parity(cbRSParity->currentIndex()));
        switch (cbHandShake->currentIndex()) {
            case 0: FRS232Device->SetProtocol(rsNoProtocol); break;
            case 1: FRS232Device->SetProtocol(rsXOn_XOff); break;
            case 2: FRS232Device->SetProtocol(rsRTS_CTS); break;
            default: break;
        }
        FRS232Device->SetEOS(IndexToEOS(cbEOS->currentIndex(), FRS232Device->EOS()));
    }
    if (ADev == dvLAN && FLANDevice) {
        FLANDevice->SetEOS(IndexToEOS(cbLanEos->currentIndex(), FLANDevice->EOS()));
        int port = FLANDevice->Port();
        // "70000" is a valid number but fails the range test, so the port stays as it was.
        if (FieldNumber(edPort->text(), port) && port >= 0 && port <= 65535)
            FLANDevice->SetPort(port);
    }
    if (ADev == dvGPIB && FGPIBDevice) {
        int a = FGPIBDevice->GPIBAddress();
        // 0 to 30 are the primary addresses of IEEE 488; "31" is ignored.
        if (FieldNumber(edDevAdr->text(), a) && a >= 0 && a <= 30) {
            FGPIBDevice->SetGPIBAddress(TGpibAddress(a));
            // The address is held by the device and by its board, so both are set when a board is
            // present.
            if (FGPIBDevice->GPIBBoard())
                FGPIBDevice->GPIBBoard()->SetGPIBAddress(TGpibAddress(a));
        }
    }
    if (ADev == dvPrologix && FPrologixDevice) {
        int a = FPrologixDevice->GPIBAddress();
        if (FieldNumber(edPlxGPIBAdr->text(), a) && a >= 0 && a <= 30)
            FPrologixDevice->SetGPIBAddress(TGpibAddress(a));
        FPrologixDevice->SetEOS(IndexToEOS(cbPlxEOS->currentIndex(), FPrologixDevice->EOS()));
        if (FPrologixDevice->Controller())
            FPrologixDevice->Controller()->SetIPAddress(edPlxLANAddress->text());
    }
}

// Reads each attached device's settings from the ini file, then refreshes its panel. Devices have
// to be attached beforehand, as a null one is skipped.
void TI3ESetupFrame::LoadSettings(const QString& AIniFileName)
{
    TIniFile ini(AIniFileName);
    // The component's name is the ini section, so renaming the frame loses the stored kind. A
    // missing entry yields the present kind.
    const int kind = ini.ReadInteger(Name(), QStringLiteral("ActDevice"), int(FActDevice));
    // Guards the cast to TComDevice: a number outside the enum's range in the file leaves the
    // current kind in place.
    if (kind >= dvRS232 && kind <= dvPrologix)
        SetActDevice(TComDevice(kind));
    if (FRS232Device) {
        ReadRS232LinkSettings(ini, *FRS232Device);
        DataToFields(dvRS232);
    }
    if (FLANDevice) {
        QStringList list;
        for (int i = 0; i < cbIPList->count(); ++i)
            list << cbIPList->itemText(i);
        ReadLANServerSettings(ini, *FLANDevice, list);
        // clear() also empties the edit line of an editable box, so the text on show is saved
        // first and put back after the list is refilled.
        const QString text = cbIPList->currentText();
        cbIPList->clear();
        cbIPList->addItems(list);
        cbIPList->setEditText(text);
        SetLANDevice(FLANDevice);
        DataToFields(dvLAN);
    }
    if (FGPIBDevice) {
        ReadGPIBLinkSettings(ini, *FGPIBDevice);
        DataToFields(dvGPIB);
    }
    if (FPrologixDevice) {
        ReadPrologixLinkSettings(ini, *FPrologixDevice);
        DataToFields(dvPrologix);
    }
}

// Writes what the devices hold, not what the fields show. The address list is the exception: it
// comes from the box's entries, so an address merely typed in the edit line is not part of it.
void TI3ESetupFrame::StoreSettings(const QString& AIniFileName)
{
    TIniFile ini(AIniFileName);
    ini.WriteInteger(Name(), QStringLiteral("ActDevice"), int(FActDevice));
    if (FRS232Device)
        WriteRS232LinkSettings(ini, *FRS232Device);
    if (FLANDevice) {
        QStringList list;
        for (int i = 0; i < cbIPList->count(); ++i)
            list << cbIPList->itemText(i);
        WriteLANServerSettings(ini, *FLANDevice, list);
    }
    if (FGPIBDevice)
        WriteGPIBLinkSettings(ini, *FGPIBDevice);
    if (FPrologixDevice)
        WritePrologixLinkSettings(ini, *FPrologixDevice);
    ini.UpdateFile();
}

// Only the active kind is written; changes made in the other panels do not reach their devices.
// Storing to the ini file is left to the caller.
void TI3ESetupFrame::OKBtnClick() { FieldsToData(FActDevice); }

// Stops a running list scan and nothing more: values already written to a device, for instance by
// the Prologix check, are not taken back.
void TI3ESetupFrame::CancelBtnClick() { BreakScan = true; }

// Shared by all four radio buttons; it asks which one is checked instead of which one was clicked.
void TI3ESetupFrame::rbRS232Click()
{
    if (Loading)
        return;
    if (rbLAN->isChecked())
        SetActDevice(dvLAN);
    else if (rbRS232->isChecked())
        SetActDevice(dvRS232);
    else if (rb488->isChecked())
        SetActDevice(dvGPIB);
    else if (rbPrologix->isChecked())
        SetActDevice(dvPrologix);
}

// Pings the addresses of the list one after another in the calling thread and adds a result line
// for each, keeping the window alive between pings.
void TI3ESetupFrame::bnScanListClick()
{
    mmResults->clear();
    BreakScan = false;
    const QString text = cbIPList->currentText();
    // An address typed by hand is added at the top, so it is scanned first and stays in the list
    // that StoreSettings writes.
    if (cbIPList->findText(text, Qt::MatchExactly) < 0) {
        cbIPList->insertItem(0, text);
        cbIPList->setCurrentIndex(0);
    }
    // count() is read afresh on each pass, as events handled in ProcessMessages may change the
    // list.
    for (int i = 0; i < cbIPList->count(); ++i) {
        const QString address = cbIPList->itemText(i);
        if (IsBlankStr(address))
            continue;
        const bool found = PingHost(address, kPingTimeOutMs);
        mmResults->appendPlainText(found ? QStringLiteral("IP: %1 found").arg(address)
                                         : QStringLiteral("IP: %1 NOT found").arg(address));
        if (OnScanStep)
            OnScanStep();
        // Tested after the ping, while a click on Cancel is handled in ProcessMessages at the end
        // of a pass. One more non-blank address is therefore pinged and reported before the scan
        // stops.
        if (BreakScan)
            break;
        // Without this the results would not be painted and Cancel could not be clicked until the
        // whole list was done.
        ProcessMessages();
    }
    Scanning = false;
}

// Tests the path in two stages, first the adapter by ping, then the GPIB device by serial poll.
// The poll is tried even when the ping fails, so the label ends up with one line for each stage.
void TI3ESetupFrame::bnPlxCheckClick()
{
    if (!FPrologixDevice)
        return;
    // The poll goes through the device object, so the address and EOS on show must be stored in it
    // first. They stay there even if the user cancels afterwards.
    FieldsToData(FActDevice);
    lbPlxResult->clear();
    const QString address = edPlxLANAddress->text();
    QString result = PingHost(address, kPingTimeOutMs) ? QStringLiteral("IP: %1 found").arg(address)
                                                        : QStringLiteral("IP: %1 failed").arg(address);
    lbPlxResult->setText(result);
    // Paints the ping result at once; the poll below holds up the event loop, and a normal update
    // would wait until it had returned.
    lbPlxResult->repaint();
    // Resets the error state before the poll, so that an error left from earlier traffic is not
    // taken for a failed poll.
    FPrologixDevice->Error(0);
    uint8_t poll = 0;
    // The status byte itself is not used; ErrorCode afterwards decides between found and failed.
    FPrologixDevice->GetSerialPollByte(poll);
    result += FPrologixDevice->ErrorCode() != 0 ? QStringLiteral("\r\nGPIB: %1 failed").arg(edPlxGPIBAdr->text())
                                                : QStringLiteral("\r\nGPIB: %1 found").arg(edPlxGPIBAdr->text());
    lbPlxResult->setText(result);
}
