// The simulated insulation tester, spoken to through an RS-232 link.
// ctest-labels: threads
#include "tools/metrel/MetrelSimulator.h"

#include "links/CommIFaceRS232.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

class MetrelSim : public ::testing::Test {
protected:
    // Called by each test instead of a SetUp(), because the configuration differs. The device path
    // is asked for after the simulator has started, and the line end set here has to match the
    // configured one.
    void Start(TMetrelSimConfig c)
    {
        ASSERT_TRUE(Sim.Start(c));
        Link.SetDeviceName(Sim.DevicePath());
        Link.SetTimeOut(500);
        Link.Open();
        ASSERT_TRUE(Link.IsOpen());
        Link.SetEndOfSeq("\n\r");
    }
    QByteArray Ask(const QByteArray& cmd)
    {
        Link.SendStr(cmd);
        return Line();
    }
    // Returns an empty text when nothing arrives within the link's 500 ms, which the tests use as
    // the sign of silence.
    QByteArray Line()
    {
        QByteArray s;
        Link.ReceiveStr(s);
        return s;
    }
    // Lines until "OK" or silence.
    QList<QByteArray> TestLines()
    {
        QList<QByteArray> lines;
        // The bound keeps a simulator that never stops sending from hanging the test.
        for (int i = 0; i < 100; ++i) {
            const QByteArray s = Line();
            if (s.isEmpty())
                break;
            lines << s;
            if (s == "OK")
                break;
        }
        return lines;
    }
    static TMetrelSimConfig Fast()
    {
        TMetrelSimConfig c;
        c.CalibrationMs = 30;
        c.ReadingIntervalMs = 20;
        // 20 ms of real time times 100 is 2 s of test time, so a test of 9 s is over in about 90
        // ms.
        c.TimeScale = 100;  // 2 s per reading
        c.Resistance = 1.5e12;
        return c;
    }
    TMetrelSimulator Sim;
    TRS232Device Link;
};

}  // namespace

TEST_F(MetrelSim, PowerOnCalibrationAndOff)
{
    TMetrelSimConfig c = Fast();
    c.CalibrationErrors = 1;
    Start(c);
    EXPECT_EQ(Ask("~ON"), QByteArray("ONOK"));
    EXPECT_EQ(Line(), QByteArray("AUTO CAL ERR"));
    EXPECT_EQ(Ask("~SKIP"), QByteArray("AUTO CAL SKIPPED"));
    EXPECT_EQ(Ask("~ON"), QByteArray("ONOK"));  // already on: no new calibration
    // Stays silent for the full time limit: a second "~ON" is acknowledged but starts nothing.
    EXPECT_EQ(Line(), QByteArray());
    EXPECT_TRUE(Sim.PowerOn());
    EXPECT_EQ(Ask("~OFF"), QByteArray("OFFOK"));
    EXPECT_FALSE(Sim.PowerOn());
    EXPECT_EQ(Ask("~ON"), QByteArray("ONOK"));
    EXPECT_EQ(Line(), QByteArray("AUTO CAL OK"));  // the error was used up
}

TEST_F(MetrelSim, TestSendsReadingsOfTheResistanceThenOk)
{
    Start(Fast());
    Ask("~ON");
    Line();
    EXPECT_EQ(Ask("~ISO;1000;0;9\r"), QByteArray("ISO"));
    EXPECT_TRUE(Sim.TestRunning());
    const QList<QByteArray> lines = TestLines();
    // 2 s of test time per reading: 2, 4, 6 and 8 s, the last one at 9 s.
    ASSERT_EQ(lines.size(), 6);
    // A reading is resistance, voltage and elapsed seconds; the voltage repeats the 1000 of the
    // command.
    EXPECT_EQ(lines[0], QByteArray("1.500E+12;1000;2"));
    EXPECT_EQ(lines.back(), QByteArray("OK"));
    EXPECT_EQ(lines[lines.size() - 2], QByteArray("1.500E+12;1000;9"));
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].split(';');
        ASSERT_EQ(f.size(), 3) << lines[i].constData();
        EXPECT_EQ(f[0], QByteArray("1.500E+12"));
        EXPECT_EQ(f[1], QByteArray("1000"));
    }
    EXPECT_FALSE(Sim.TestRunning());
    EXPECT_EQ(Sim.TestSeconds(), 9);
    // Each line but the closing "OK" is a reading, so five are counted.
    EXPECT_EQ(Sim.ReadingCount(), lines.size() - 1);
}

TEST_F(MetrelSim, StopEndsTheTest)
{
    TMetrelSimConfig c = Fast();
    // Test time now runs at real speed, so the elapsed seconds grow slowly while readings still
    // come every 20 ms.
    c.TimeScale = 1;
    Start(c);
    Ask("~ON");
    Line();
    Ask("~ISO;500;10;0\r");
    EXPECT_FALSE(Line().isEmpty());  // a reading
    Link.SendStr("S");
    bool acknowledged = false;
    // Readings sent before the stop took effect may arrive first; they are skipped until the "S"
    // comes back or the line falls silent.
    for (QByteArray s = Line(); !s.isEmpty() && !acknowledged; s = Line())
        acknowledged = s == "S";
    EXPECT_TRUE(acknowledged);
    EXPECT_FALSE(Sim.TestRunning());
}

TEST_F(MetrelSim, RejectedOrMalformedTestCommands)
{
    TMetrelSimConfig c = Fast();
    c.RejectTests = true;
    Start(c);
    // A refusal repeats the command name with its tilde, while an accepted test answers "ISO"
    // without it.
    EXPECT_EQ(Ask("~ISO;500;0;10\r"), QByteArray("~ISO"));  // not on
    Ask("~ON");
    Line();
    EXPECT_EQ(Ask("~ISO;500;0;10\r"), QByteArray("~ISO"));  // rejected
    c.RejectTests = false;
    // Rejection is switched off in the running simulator, so the next refusal can come only from
    // the "x" in the command.
    Sim.SetConfig(c);
    EXPECT_EQ(Ask("~ISO;500;x;10\r"), QByteArray("~ISO"));  // malformed
    EXPECT_EQ(Sim.TestCount(), 0);
}

TEST_F(MetrelSim, MalformedReadingKinds)
{
    // The elapsed time of the first reading depends on when it went out: the
    // start of each reading is compared.
    struct Case {
        TMetrelSimConfig::TMalformed kind;
        QByteArray start;
        bool hasSeparator;
    };
    const Case cases[] = {
        {TMetrelSimConfig::TMalformed::NoSeparator, "1.500E+12 200 ", false},
        {TMetrelSimConfig::TMalformed::LeadingSeparator, ";200;", true},
        {TMetrelSimConfig::TMalformed::BadNumber, "1.500E+12;200;--", true},
    };
    Start(Fast());
    Ask("~ON");
    Line();
    for (const Case& k : cases) {
        Sim.SetMalformed(k.kind);
        ASSERT_EQ(Ask("~ISO;200;0;30\r"), QByteArray("ISO"));
        const QByteArray r = Line();
        EXPECT_TRUE(r.startsWith(k.start)) << r.constData();
        EXPECT_EQ(r.contains(';'), k.hasSeparator) << r.constData();
        Link.SendStr("S");
        // Stops the test and drains what is still on its way; otherwise the next case would read
        // an old reading where it expects "ISO".
        while (!Line().isEmpty()) {
        }
    }
}

TEST_F(MetrelSim, SilentRecordsButAnswersNothing)
{
    TMetrelSimConfig c = Fast();
    c.Silent = true;
    Start(c);
    EXPECT_EQ(Ask("~ON"), QByteArray());
    EXPECT_EQ(Link.ErrorCode(), ceTimeOut);
    Link.SendStr("S");
    // Nothing is answered, so the only proof of receipt is the simulator's record, which fills in
    // its own time and has to be polled.
    EXPECT_TRUE(WaitUntil([&] { return Sim.CountReceived(QStringLiteral("S")) == 1; }, 2000));
    EXPECT_EQ(Sim.Received().first(), QStringLiteral("~ON"));
}

TEST_F(MetrelSim, CrLfLineEndAndKeys)
{
    TMetrelSimConfig c = Fast();
    c.LineEnd = TMetrelSimConfig::TLineEnd::CRLF;
    Start(c);
    Link.SetEndOfSeq("\r\n");
    Link.SendStr("~ON");
    // Four letters plus CR and LF. Reading single characters shows the line end itself, which the
    // line-wise read would not reveal.
    char raw[6] = {};
    for (char& ch : raw)
        Link.ReadCh(ch);
    EXPECT_EQ(QByteArray(raw, 6), QByteArray("ONOK\r\n"));
    Link.SendStr("~KEY");
    Link.SendStr("L");
    Link.WriteCh('O');
    // The list must hold just the key, not the "~KEY" that announced it. It is polled because
    // neither line is waited for.
    EXPECT_TRUE(WaitUntil([&] { return Sim.Keys() == QStringList({"L"}); }, 2000));
}
