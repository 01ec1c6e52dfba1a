// The link set-up frame and the "Setup Remote Interface" dialog, offscreen:
// panels by kind, the RS-232 fields through a settings file, the LAN fields,
// and the address scan with a probe of our own (no packet is sent).
#include "controls/gui/AscEdit.h"
#include "links/CommIFaceRS232.h"
#include "links/LANServerLink.h"
#include "links/NetWorkTools.h"
#include "links/gui/I3ESetupFrames.h"
#include "links/gui/KQI3ESetups.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestOutput.h"
#include "tests/support/TestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QStatusBar>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct TFakeServer : ILANServerLink {
    int FPort = 4711;
    TEndOfSequence FEOS = eosLF;
    QString LinkName() const override { return QStringLiteral("LANServer"); }
    int Port() const override { return FPort; }
    void SetPort(int Value) override { FPort = Value; }
    QString LocalAddress() const override { return QStringLiteral("127.0.0.1"); }
    TEndOfSequence EOS() const override { return FEOS; }
    void SetEOS(TEndOfSequence Value) override { FEOS = Value; }
};

// Answers from a table; asks nothing of the network.
struct TFakeProbe : IReachabilityProbe {
    QStringList Asked;
    QStringList Reachable;
    std::function<void(const QString&)> OnPing;
    bool PingHost(const QString& Address, uint32_t) override
    {
        Asked << Address;
        if (OnPing)
            OnPing(Address);
        return Reachable.contains(Address);
    }
};

struct FrameFixture : ::testing::Test {
    TScriptedDialogs Dialogs;
    TScopedDialogs Scoped{Dialogs};
    TTempFolder Dir;
    TFakeProbe Probe;
    TFakeServer Server;
    TRS232Device Rs{nullptr};
    FrameFixture()
    {
        SetReachabilityProbe(&Probe);
        Rs.SetName(QStringLiteral("RS232Device"));
    }
    ~FrameFixture() override { SetReachabilityProbe(nullptr); }
    QString Ini() const { return Dir.Path() + QStringLiteral("/kq.ini"); }
};

bool Shown(QWidget* w) { return !w->isHidden(); }

}  // namespace

TEST_F(FrameFixture, PanelsFollowTheKindAndTheButtons)
{
    TI3ESetupFrame f;
    f.show();
    const struct { TComDevice kind; QWidget* panel; QRadioButton* rb; } kinds[] = {
        {dvRS232, f.pnRS232, f.rbRS232}, {dvGPIB, f.pnIEEE, f.rb488},
        {dvLAN, f.pnLAN, f.rbLAN},       {dvPrologix, f.pnPrologix, f.rbPrologix}};
    for (const auto& k : kinds) {
        f.SetActDevice(k.kind);
        for (const auto& o : kinds)
            EXPECT_EQ(Shown(o.panel), o.kind == k.kind) << int(k.kind);
    }
    QTest::mouseClick(f.rbRS232, Qt::LeftButton);
    EXPECT_EQ(f.ActDevice(), dvRS232);
    EXPECT_TRUE(Shown(f.pnRS232));
    EXPECT_FALSE(f.bnPlxCheck->isEnabled());  // no adapter device given
}

// RS-232 fields to the link, to the file and back; a rate off the list shows
// as 9600; two stop bits are stored as 0; the handshake texts mean what they say.
TEST_F(FrameFixture, RS232RoundTripThroughTheSettingsFile)
{
    Rs.SetBaudRate(1200);
    TI3ESetupFrame f;
    f.SetName(QStringLiteral("I3ESetupFrame1"));
    f.SetRS232Device(&Rs);
    EXPECT_EQ(f.cbRSBaud->currentText(), "9600 ");
    f.SetActDevice(dvRS232);
    f.cbRSPort->setCurrentIndex(4);
    f.cbRSBaud->setCurrentIndex(5);
    f.cbRSDataBits->setCurrentIndex(0);
    f.cbRSParity->setCurrentIndex(2);
    f.cbRSStopBits->setCurrentIndex(1);
    f.cbHandShake->setCurrentIndex(1);  // "XOn / XOff"
    f.cbEOS->setCurrentIndex(5);        // "None"
    QTest::mouseClick(f.OKBtn, Qt::LeftButton);
    EXPECT_EQ(Rs.ComPort(), rsCOM5);
    EXPECT_EQ(Rs.BaudRate(), 57600u);
    EXPECT_EQ(Rs.DataBits(), 7);
    EXPECT_EQ(Rs.Parity(), rsEven);
    EXPECT_EQ(Rs.StopBits(), 0);
    EXPECT_EQ(Rs.Protocol(), rsXOn_XOff);
    EXPECT_EQ(Rs.EOS(), eosNone);
    f.StoreSettings(Ini());
    {
        TIniFile ini(Ini());
        EXPECT_EQ(ini.ReadInteger("I3ESetupFrame1", "ActDevice", -1), int(dvRS232));
        EXPECT_EQ(ini.ReadInteger("RS232Device", "StopBits", -1), 0);
        EXPECT_EQ(ini.ReadInteger("RS232Device", "BaudRate", -1), 57600);
    }

    TRS232Device back(nullptr);
    back.SetName(QStringLiteral("RS232Device"));
    TI3ESetupFrame g;
    g.SetName(QStringLiteral("I3ESetupFrame1"));
    g.SetRS232Device(&back);
    g.LoadSettings(Ini());
    EXPECT_EQ(g.ActDevice(), dvRS232);
    EXPECT_EQ(back.ComPort(), rsCOM5);
    EXPECT_EQ(back.BaudRate(), 57600u);
    EXPECT_EQ(back.Protocol(), rsXOn_XOff);
    EXPECT_EQ(back.EOS(), eosNone);
    EXPECT_EQ(g.cbRSStopBits->currentText(), "2");
    EXPECT_EQ(g.cbHandShake->currentText(), "XOn / XOff");
    EXPECT_EQ(g.cbRSPort->currentText(), "Com 5");

    // Missing keys: the table's defaults, and parity stays the link's own.
    WriteFileBytes(Ini(), "[I3ESetupFrame1]\r\nActDevice=3\r\n");
    back.SetParity(rsOdd);
    g.LoadSettings(Ini());
    EXPECT_EQ(g.ActDevice(), dvPrologix);
    EXPECT_TRUE(Shown(g.pnPrologix) || g.isHidden());
    EXPECT_EQ(back.ComPort(), rsCOM1);
    EXPECT_EQ(back.BaudRate(), 9600u);
    EXPECT_EQ(back.Parity(), rsOdd);

    // A port above the list shows no item and keeps the link's port.
    back.SetComPort(rsCOM18);
    g.DataToFields(dvRS232);
    EXPECT_EQ(g.cbRSPort->currentIndex(), -1);
    g.FieldsToData(dvRS232);
    EXPECT_EQ(back.ComPort(), rsCOM18);
}

TEST_F(FrameFixture, LanPortAndEos)
{
    TI3ESetupFrame f;
    f.SetLANDevice(&Server);
    EXPECT_EQ(f.edPort->text(), "4711");
    EXPECT_EQ(f.cbLanEos->currentText(), "LF");
    EXPECT_EQ(f.StatusBar1->findChild<QLabel*>("Panel0")->text(), GetLocalHostName());
    f.edPort->setText(QStringLiteral("50x"));
    f.cbLanEos->setCurrentIndex(2);
    f.OKBtnClick();
    EXPECT_EQ(Server.Port(), 4711);  // not a number: kept
    EXPECT_EQ(Server.EOS(), eosCRLF);
    f.edPort->setText(QStringLiteral("5025"));
    f.OKBtnClick();
    EXPECT_EQ(Server.Port(), 5025);
    f.StoreSettings(Ini());
    TIniFile ini(Ini());
    EXPECT_EQ(ini.ReadInteger("LANServer", "Port", -1), 5025);
    EXPECT_EQ(ini.ReadString("LANServer", "IPAddress"), "127.0.0.1");
    EXPECT_EQ(ini.ReadInteger("LANServer", "EOS", -1), int(eosCRLF));
}

// The scan lists every non-blank address; Cancel pressed while the first is
// tested lets the next non-blank one finish, then stops.
TEST_F(FrameFixture, AddressScanWithCancel)
{
    TI3ESetupFrame f;
    f.show();
    f.cbIPList->clear();
    f.cbIPList->addItems({QStringLiteral("127.0.0.1"), QStringLiteral("  "), QStringLiteral("unit-b")});
    f.cbIPList->setCurrentIndex(0);
    Probe.Reachable = {QStringLiteral("127.0.0.1")};
    QTest::mouseClick(f.bnScanList, Qt::LeftButton);
    EXPECT_EQ(f.mmResults->toPlainText(), "IP: 127.0.0.1 found\nIP: unit-b NOT found");
    EXPECT_EQ(Probe.Asked, QStringList({"127.0.0.1", "unit-b"}));

    f.cbIPList->addItem(QStringLiteral("unit-c"));
    Probe.Asked.clear();
    Probe.OnPing = [&](const QString& a) {
        if (a == QLatin1String("127.0.0.1"))  // the operator presses Cancel now
            QMetaObject::invokeMethod(f.CancelBtn, "click", Qt::QueuedConnection);
    };
    QTest::mouseClick(f.bnScanList, Qt::LeftButton);
    EXPECT_EQ(Probe.Asked, QStringList({"127.0.0.1", "unit-b"}));
    EXPECT_EQ(f.mmResults->toPlainText(), "IP: 127.0.0.1 found\nIP: unit-b NOT found");
    EXPECT_TRUE(f.BreakScan);

    // A typed address not in the list goes first.
    Probe.OnPing = nullptr;
    Probe.Asked.clear();
    f.cbIPList->setEditText(QStringLiteral("unit-z"));
    f.bnScanList->click();
    EXPECT_EQ(f.cbIPList->itemText(0), "unit-z");
    EXPECT_EQ(Probe.Asked.first(), "unit-z");
}

TEST_F(FrameFixture, RemoteInterfaceDialog)
{
    TKQI3ESetupDlg dlg;
    dlg.SettingsFile = Ini();
    dlg.I3ESetupFrame1->SetLANDevice(&Server);
    dlg.I3ESetupFrame1->SetRS232Device(&Rs);
    dlg.I3ESetupFrame1->SetActDevice(dvRS232);
    dlg.I3ESetupFrame1->DataToFields(dvRS232);
    dlg.resize(460, 300);
    dlg.show();
    QApplication::processEvents();
    EXPECT_EQ(dlg.windowTitle(), "Setup Remote Interface");
    EXPECT_TRUE(Shown(dlg.I3ESetupFrame1->pnRS232));
    EXPECT_FALSE(Shown(dlg.I3ESetupFrame1->rbRS232));
    EXPECT_FALSE(Shown(dlg.I3ESetupFrame1->Panel4));
    // On the button's mark (a radio button takes clicks on its mark and text only).
    QTest::mouseClick(dlg.I3ESetupFrame1->rbLAN, Qt::LeftButton, {}, QPoint(8, dlg.I3ESetupFrame1->rbLAN->height() / 2));
    EXPECT_EQ(dlg.I3ESetupFrame1->ActDevice(), dvLAN);
    QApplication::processEvents();
    dlg.grab().save(TestOutputPath(QStringLiteral("remote_interface_dialog.png")));
    dlg.I3ESetupFrame1->edPort->setText(QStringLiteral("5025"));
    QTest::mouseClick(dlg.I3ESetupFrame1->OKBtn, Qt::LeftButton);
    EXPECT_EQ(dlg.ModalResult(), mrOk);
    EXPECT_EQ(Server.Port(), 5025);
    TIniFile ini(Ini());
    EXPECT_EQ(ini.ReadInteger("I3ESetupFrame1", "ActDevice", -1), int(dvLAN));
    EXPECT_EQ(ini.ReadInteger("LANServer", "Port", -1), 5025);

    // Every panel of the frame for a person to look at.
    TI3ESetupFrame f;
    f.SetRS232Device(&Rs);
    f.resize(460, 280);
    f.cbIPList->addItems({QStringLiteral("unit-b"), QStringLiteral("unit-c")});
    f.mmResults->setPlainText(QStringLiteral("IP: 127.0.0.1 found\nIP: unit-b NOT found"));
    for (TComDevice k : {dvRS232, dvLAN, dvPrologix}) {
        f.SetActDevice(k);
        f.show();
        QApplication::processEvents();
        f.grab().save(TestOutputPath(QStringLiteral("link_setup_frame_%1.png").arg(int(k))));
    }
}
