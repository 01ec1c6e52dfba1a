// "Save Raw Data" with each kind of device: the Ethernet unit's sample
// channels as a text table, a raw-data block as the dump pair with its
// companion, and nothing (with a message) without a block.
#include "engine/KQRawDataFiles.h"
#include "tests/engine/KQGlobalTestSupport.h"
#include "tests/support/FWStreamEncoder.h"
#include "tests/support/TestFiles.h"

#include "core/KQDData.h"
#include "links/IF1394.h"
#include "platform/IniFile.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Shared by the two tests that run without an Ethernet unit; the /sim argument is the only thing
// that differs from an empty environment.
TKQGlobalEnvironment SimEnvironment()
{
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{QStringLiteral("/sim")};
    return env;
}

}  // namespace

TEST(SaveRawData, TheSimulatedDeviceWithoutABlockWritesNothingAndSaysSo)
{
    TKQGlobalFolders folders;
    TKQGlobal g(nullptr, SimEnvironment());
    // With the simulation timer off, the test alone decides whether the device holds a block.
    g.SetSimTimerEnabled(false);
    const QString name = folders.Temp.File("out/RawData.csv");
    // The folder has to exist, or the empty listing at the end would prove nothing: a missing
    // folder lists as empty too.
    QDir().mkpath(folders.Temp.File("out"));
    folders.Dialogs.Clear();
    folders.Dialogs.Push(mrOk, name);
    EXPECT_FALSE(g.SaveRawData());
    const auto requests = folders.Dialogs.Requests();
    // Two requests: the save dialog, then the message that there is no raw data. An ASSERT,
    // because both are indexed below.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Kind, TDialogKind::SaveFile);
    EXPECT_EQ(requests[0].Caption, "Save Raw Data");
    EXPECT_EQ(requests[0].Filter, "*.csv");
    EXPECT_TRUE(requests[0].Value.endsWith("RawData.csv")) << requests[0].Value.toStdString();
    EXPECT_EQ(requests[1].Text, KQGlobalTexts().SNoRawData);
    // The whole folder is listed, so a stray companion file under another extension would also
    // fail the test.
    EXPECT_TRUE(QDir(folders.Temp.File("out")).entryList(QDir::Files).isEmpty());
    // Cancelled: nothing at all.
    folders.Dialogs.Clear();
    folders.Dialogs.Push(mrCancel);
    EXPECT_FALSE(g.SaveRawData());
    EXPECT_EQ(folders.Dialogs.Count(), 1);
}

TEST(SaveRawData, ARawDataBlockGoesOutAsTheDumpPairWithItsCompanion)
{
    TKQGlobalFolders folders;
    TKQGlobal g(nullptr, SimEnvironment());
    g.SetSimTimerEnabled(false);
    ASSERT_NE(MeasDevice, nullptr);
    const std::vector<uint32_t> words = fwtest::UnitBlock({{1, 2, 3, 4}, {5, 6, 7, 8}});
    TFWRawData block(0, 0);
    block.AssignRawData(words.data(), int32_t(words.size()));
    MeasDevice->SetRawData(&block);
    // Different indices for the two inputs, so that a swap in the companion file would show.
    MeasDevice->SetRangeREF(3);
    MeasDevice->SetRangeTEST(5);
    TCalcSettings calc = g.CalcSettings();
    // Cn is set in the entry that the present capacitor switch selects; the companion must then
    // hold the same 1e-10.
    calc.RefComponent[calc.CapSwitch] = 1e-10;
    g.SetCalcSettings(calc);

    const QString name = folders.Temp.File("Block");  // the default extension is added
    folders.Dialogs.Clear();
    folders.Dialogs.Push(mrOk, name);
    EXPECT_TRUE(g.SaveRawData());
    // The block is a local declared after g and is destroyed first, so it is detached from the
    // device before that.
    MeasDevice->SetRawData(nullptr);
    EXPECT_EQ(folders.Dialogs.Count(), 1);  // no message
    TRawDataChannels chs;
    int32_t n = 0;
    ASSERT_TRUE(ReadDataFile(folders.Temp.File("Block.dcsv"), chs, n));
    EXPECT_EQ(chs[0], words);
    EXPECT_TRUE(QFileInfo::exists(folders.Temp.File("Block.csv")));
    const TIniFile cfg(folders.Temp.File("Block.cfg"));
    EXPECT_DOUBLE_EQ(cfg.ReadFloat("Settings", "Cn", 0), 1e-10);
    // The default of -1 is no valid index, so a missing key cannot pass for a stored one.
    EXPECT_EQ(cfg.ReadInteger("Settings", "Ref.ShuntIdx", -1), 3);
    EXPECT_EQ(cfg.ReadInteger("Settings", "Test.ShuntIdx", -1), 5);
    EXPECT_TRUE(cfg.ValueExists("Settings", "Ref.GainIdx"));
    EXPECT_TRUE(cfg.ValueExists("Settings", "Test.GainIdx"));

    // A write failure shows the message with the file name and reports failure.
    MeasDevice->SetRawData(&block);
    // The parent folders are never created, so the file cannot be opened for writing.
    const QString bad = folders.Temp.File("no/folder/Block.csv");
    folders.Dialogs.Clear();
    folders.Dialogs.Push(mrOk, bad);
    EXPECT_FALSE(g.SaveRawData());
    MeasDevice->SetRawData(nullptr);
    const auto requests = folders.Dialogs.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The message names the binary file of the pair, not the name chosen in the dialog.
    EXPECT_EQ(requests[1].Text, QString("Error writing file :\r\n\t%1").arg(RawDataBinaryName(bad)));
}

TEST(SaveRawData, TheEthernetUnitWritesItsSampleChannelsAsATable)
{
    TKQGlobalFolders folders;
    TKQGlobalEnvironment env;
    env.Arguments = QStringList{};
    env.CreateETHDevice = [](TComponent* owner) { return new TFakeUnit(owner); };
    TKQGlobal g(nullptr, env);
    ASSERT_TRUE(g.IsETHDevice);
    ASSERT_TRUE(bool(g.UIData));
    const QString name = folders.Temp.File("Eth.csv");
    folders.Dialogs.Clear();
    folders.Dialogs.Push(mrOk, name);
    EXPECT_TRUE(g.SaveRawData());
    EXPECT_EQ(folders.Dialogs.Count(), 1);
    EXPECT_TRUE(QFileInfo::exists(name));
    // The dump pair has a .csv as well; only the missing .dcsv shows that the table was written
    // instead.
    EXPECT_FALSE(QFileInfo::exists(folders.Temp.File("Eth.dcsv")));
}
