// Integer sample channels, double sample arrays and their text files.
#include "core/Format.h"
#include "core/KQDData.h"
#include "platform/InOutError.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

QByteArray ReadAll(const QString& name)
{
    // Opened without QIODevice::Text, so the \r\n line ends reach the comparison unchanged. If the
    // file cannot be opened the result is empty and the caller's comparison fails too.
    QFile f(name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

} // namespace

// ---------------------------------------------------------------------------
// TChannelData

TEST(ChannelData, IntMax)
{
    EXPECT_EQ(IntMax(3, -4), 3);
    // The two ends of the int range: a maximum found through the difference of the arguments would
    // overflow here. The smallest int is written as -2147483647 - 1 because 2147483648 does not
    // fit into an int.
    EXPECT_EQ(IntMax(-2147483647 - 1, 2147483647), 2147483647);
    EXPECT_EQ(IntMax(-5, -5), -5);
}

TEST(ChannelData, NewChannelStateAndBounds)
{
    TChannelData ch(10);
    EXPECT_EQ(ch.NrOfValues, 10);
    EXPECT_EQ(ch.NrOfValids, 0);
    EXPECT_EQ(ch.DeltaX, 1.0L);
    EXPECT_EQ(ch.DeltaY, 1.0L);
    EXPECT_EQ(ch.XOffset, 0.0L);
    EXPECT_EQ(ch.YOffset, 0.0L);
    EXPECT_EQ(ch.YZero, 0.0L);
    // Min and Max start crossed over, so the first sample replaces both, as the -5 below shows.
    EXPECT_EQ(ch.Min, 2147483647);
    EXPECT_EQ(ch.Max, -2147483647);
    EXPECT_FALSE(ch.TrgHgh || ch.TrgLow || ch.TrgRiseEdge);
    EXPECT_EQ(ch.TrgPos, 0);
    // GetValue is bounded by the buffer, not by NrOfValids, so the slots can be read although no
    // sample is valid yet.
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(ch.GetValue(i), 0) << "new buffers are zeroed";

    EXPECT_EQ(ch.GetY(0), 0.0L);
    EXPECT_EQ(ch.GetY(11), 0.0L);
    // Writing slot 3 sets NrOfValids to 3 although slots 1 and 2 were never written: the count is
    // the highest slot written, not the number of writes.
    ch.SetValue(3, -5);
    EXPECT_EQ(ch.NrOfValids, 3);
    EXPECT_EQ(ch.Min, -5);
    EXPECT_EQ(ch.Max, -5);
    EXPECT_EQ(ch.GetY(3), -5.0L);

    // Writes outside the buffer are dropped and leave the valid count alone.
    ch.SetValue(0, 99);
    ch.SetValue(11, 99);
    ch.SetValue(-2147483647, 99);
    EXPECT_EQ(ch.NrOfValids, 3);
    EXPECT_EQ(ch.Max, -5);
    EXPECT_EQ(ch.GetValue(11), 0);
}

TEST(ChannelData, CapacityOnlyGrowsAndLosesSamples)
{
    TChannelData ch(10);
    ch.SetValue(2, 42);
    // A smaller request changes nothing, so the buffer and its samples stay.
    ch.SetNrOfValues(5);
    EXPECT_EQ(ch.NrOfValues, 10);
    EXPECT_EQ(ch.GetValue(2), 42);
    // Growing gives a new zeroed buffer without copying the old samples, so the size must be set
    // before filling. The capacity is exactly the 20 asked for, with no reserve as in TDoubleData.
    ch.SetNrOfValues(20);
    EXPECT_EQ(ch.NrOfValues, 20);
    EXPECT_EQ(ch.GetValue(2), 0);
}

TEST(ChannelData, ScalingAndXAxis)
{
    TChannelData ch(10);
    ch.YOffset = 2048;
    ch.DeltaY = 0.001L;
    ch.YZero = 0.5L;
    ch.SetValue(4, 3048);
    // GetY is (raw - YOffset) * DeltaY + YZero, here (3048 - 2048) * 0.001 + 0.5 = 1.5. The
    // tolerance is there because 0.001 has no exact binary form.
    EXPECT_NEAR(double(ch.GetY(4)), 1.5, 1e-15);
    ch.DeltaX = 0.25L;
    ch.XOffset = 2;
    EXPECT_EQ(ch.GetX(1), -0.5L); // sample 1 at -XOffset * DeltaX
    // GetX is (i - 1 - XOffset) * DeltaX, so sample 5 lies at (4 - 2) * 0.25 = 0.5.
    EXPECT_EQ(ch.GetX(5), 0.5L);
    EXPECT_EQ(ch.GetXDiff(0, 1), 0.0L);
    EXPECT_EQ(ch.GetXDiff(11, 1), 0.0L);
    // XOffset cancels out in a difference: (10 - 4) * 0.25 = 1.5. Slot 10 is accepted although
    // NrOfValids is 4, since the bound is the capacity; 0 and 11 lie outside it and give 0.
    EXPECT_EQ(ch.GetXDiff(10, 4), 1.5L);
}

TEST(ChannelData, ResetsKeepWhatTheyShould)
{
    TChannelData ch(4);
    ch.SetValue(2, 7);
    ch.TrgLevel = 12;
    ch.TrgPos = 3;
    ch.TrgHgh = ch.TrgLow = ch.TrgRiseEdge = true;
    ch.ResetTriggerParams();
    EXPECT_FALSE(ch.TrgHgh || ch.TrgLow || ch.TrgRiseEdge);
    EXPECT_EQ(ch.TrgPos, 0);
    // The level is a setting, not a result of the search, so it survives the reset.
    EXPECT_EQ(ch.TrgLevel, 12);
    ch.StartTime = 5;
    ch.ResetValues();
    EXPECT_EQ(ch.NrOfValids, 0);
    // ResetValues sets DeltaX to 0, not back to the 1 of a new channel, so DeltaX must be set
    // again before x values mean anything.
    EXPECT_EQ(ch.DeltaX, 0.0L);
    EXPECT_EQ(ch.StartTime, 0.0);
    EXPECT_EQ(ch.Min, 2147483647);
    EXPECT_EQ(ch.Max, -2147483647);
    // Only the count is cleared. The old sample is still in the buffer and can be read through
    // GetValue.
    EXPECT_EQ(ch.GetValue(2), 7);
}

TEST(ChannelData, AssignCopiesAllButTriggerFlags)
{
    TChannelData src(6), dst(3);
    for (int i = 1; i <= 6; ++i)
        src.SetValue(i, i * 10);
    src.DeltaX = 2e-5L;
    src.XOffset = 0.25L;
    src.DeltaY = 3;
    src.YOffset = 4;
    src.YZero = 5;
    src.TrgPos = 2;
    src.TrgLevel = 33;
    src.StartTime = 1.5;
    src.TrgHgh = true;
    // The target has 3 slots and the source 6, so Assign must enlarge it before copying.
    dst.Assign(src);
    EXPECT_EQ(dst.NrOfValues, 6);
    EXPECT_EQ(dst.NrOfValids, 6);
    EXPECT_EQ(dst.GetValue(6), 60);
    EXPECT_EQ(dst.DeltaX, 2e-5L);
    EXPECT_EQ(dst.XOffset, 0.25L);
    EXPECT_EQ(dst.DeltaY, 3.0L);
    EXPECT_EQ(dst.YOffset, 4.0L);
    EXPECT_EQ(dst.YZero, 5.0L);
    EXPECT_EQ(dst.TrgPos, 2);
    EXPECT_EQ(dst.TrgLevel, 33);
    EXPECT_EQ(dst.StartTime, 1.5);
    EXPECT_EQ(dst.Min, 10);
    EXPECT_EQ(dst.Max, 60);
    EXPECT_FALSE(dst.TrgHgh);
}

TEST(ChannelData, AssignSizedWindow)
{
    TChannelData src(200);
    for (int i = 1; i <= 100; ++i)
        src.SetValue(i, i);
    src.XOffset = 3;
    TChannelData dst(10);
    // The window reaches past the 100 valid samples of the source, so samples 11 to 100 are
    // copied, which makes 90, and they land in slots 1 to 90.
    dst.AssignSized(src, 11, 150);
    EXPECT_EQ(dst.NrOfValids, 90);
    EXPECT_EQ(dst.GetValue(1), 11);
    EXPECT_EQ(dst.GetValue(90), 100);
    EXPECT_EQ(dst.XOffset, 3.0L) << "parameters are not shifted by APos";

    TChannelData other(10);
    other.SetValue(5, 77);
    other.DeltaX = 9;
    // A start behind the last valid sample only sets the count to 0; buffer and parameters of the
    // target keep their values.
    other.AssignSized(src, 101, 150);
    EXPECT_EQ(other.NrOfValids, 0);
    EXPECT_EQ(other.GetValue(5), 77);
    EXPECT_EQ(other.DeltaX, 9.0L);
    // Raises NrOfValids to 5 again, so that the 0 below must come from the next call and not from
    // the one before.
    other.SetValue(5, 77);
    other.AssignSized(src, 0, 150);
    EXPECT_EQ(other.NrOfValids, 0);
}

TEST(ChannelData, SetValuesTable)
{
    // A token counts only when a comma follows it, so "7,8,9" stores 7 and 8, and "7" alone stores
    // nothing and returns false. Slots of the range that get no token are set to 0, slots outside
    // it stay as they were. In the last case the 5 goes to slot 0 and is lost, and 6 lands in slot
    // 1.
    struct Case {
        const char* text;
        int iStart, iEnd;
        bool result;
        std::vector<int> expect; // slots 1..5 after the call (-1 = untouched marker)
    };
    const Case cases[] = {
        {"7,8,9", 1, 5, true, {7, 8, 0, 0, 0}},
        {"7", 1, 5, false, {0, 0, 0, 0, 0}},
        {"7,8,", 2, 3, true, {-1, 7, 8, -1, -1}},
        {"1,2,3,4,5,6,", 1, 5, true, {1, 2, 3, 4, 0}},  // tokens stop below NrOfValues
        {"", 4, 9, false, {-1, -1, -1, 0, 0}},
        {"5,6,", 0, 2, true, {6, 0, -1, -1, -1}},        // slot 0 does not exist
    };
    for (const Case& c : cases) {
        TChannelData ch(5);
        // The marker -1 tells a slot that was set to 0 from one that was not touched.
        for (int i = 1; i <= 5; ++i)
            ch.SetValue(i, -1);
        EXPECT_EQ(ch.SetValues(c.iStart, c.iEnd, QString::fromLatin1(c.text)), c.result) << c.text;
        for (int i = 1; i <= 5; ++i)
            EXPECT_EQ(ch.GetValue(i), c.expect[size_t(i - 1)]) << c.text << " slot " << i;
    }
    TChannelData ch(5);
    // The token q2 is complete, as a comma follows it, but it is no integer, so the call throws
    // instead of skipping it.
    EXPECT_THROW(ch.SetValues(1, 5, QStringLiteral("1,q2,3")), EConvertError);
}

TEST(ChannelData, ParseStringTable)
{
    // ParseString cuts the first token and its comma off the input, which it changes in place.
    // Without a comma, or with one at the very start, the whole text is the token and the input
    // stays as it was, so a caller must not wait for it to become empty. A blank token is cut off
    // as well but gives false.
    struct Case {
        const char* in;
        const char* found;
        const char* rest;
        bool result;
    };
    const Case cases[] = {
        {"12,34,56", "12", "34,56", true},
        {"12,", "12", "", true},
        {"12", "12", "12", true},
        {",34", ",34", ",34", true},
        {" ,34", " ", "34", false},
        {"", "", "", false},
    };
    for (const Case& c : cases) {
        QString basic = QString::fromLatin1(c.in), found;
        EXPECT_EQ(TChannelData::ParseString(basic, found), c.result) << c.in;
        EXPECT_EQ(found, QString::fromLatin1(c.found)) << c.in;
        EXPECT_EQ(basic, QString::fromLatin1(c.rest)) << c.in;
    }
}

// ---------------------------------------------------------------------------
// TUIData

TEST(UIData, CountsAndDeltaX)
{
    TUIData d(20);
    // The counts of the set are the smallest of its channels: a mains capacity of 30 does not lift
    // the 20, and the 12 valid samples of ChRef limit the others.
    d.ChMains->SetNrOfValues(30);
    d.ChRef->SetValue(12, 1);
    d.ChTest->SetValue(15, 1);
    d.ChMains->SetValue(25, 1);
    d.ChAmp->SetValue(20, 1);
    EXPECT_EQ(d.GetNrOfValues(), 20);
    EXPECT_EQ(d.GetNrOfValids(), 12);

    d.ChRef->DeltaX = 1.0e-4L;
    // The two steps differ by about one part in 10^10, which counts as equal, and the value of
    // ChRef is returned. A difference of ten percent below gives 0, meaning no common step.
    d.ChTest->DeltaX = 1.0000000001e-4L;
    EXPECT_EQ(d.GetDeltaX(), 1.0e-4L);
    d.ChTest->DeltaX = 1.1e-4L;
    EXPECT_EQ(d.GetDeltaX(), 0.0L);
}

TEST(UIData, AssignValidsLowersTheBoundForLaterChannels)
{
    TUIData src(100);
    const int valids[] = {100, 50, 100, 100};
    TChannelData* chs[] = {src.ChRef.get(), src.ChTest.get(), src.ChMains.get(),
                           src.ChAmp.get()};
    for (int c = 0; c < 4; ++c)
        for (int i = 1; i <= valids[c]; ++i)
            chs[c]->SetValue(i, i);
    TUIData dst(10);
    // ChRef takes the full 80. ChTest has 50 valid samples, which lowers the bound to 50 - 1 = 49,
    // and the lowered bound stays in force for ChMains and ChAmp although they hold 100 each.
    dst.AssignValids(src, 1, 80);
    EXPECT_EQ(dst.ChRef->NrOfValids, 80);
    EXPECT_EQ(dst.ChTest->NrOfValids, 49); // NrOfValids - APos
    EXPECT_EQ(dst.ChMains->NrOfValids, 49);
    EXPECT_EQ(dst.ChAmp->NrOfValids, 49);
}

TEST(UIData, RawDataFileRoundTrip)
{
    TTempFolder tmp;
    const QString name = tmp.File(QStringLiteral("raw.txt"));
    TUIData d(3);
    // The channels get different lengths on purpose, so the last two lines of the file have a
    // blank reference field.
    d.ChTest->SetNrOfValues(5);
    d.ChRef->DeltaX = 2.048e-5L;
    d.ChRef->XOffset = 0.5L;
    d.ChRef->DeltaY = 1.5e-7L;
    d.ChRef->YOffset = -3;
    d.ChRef->YZero = 0.25L;
    d.ChTest->DeltaX = 2.048e-5L;
    // The samples include both ends of the symmetric int range, which must survive the way through
    // text.
    const int ref[] = {12, -7, 2147483647};
    const int test[] = {34, 0, -2147483647, 5, 6};
    for (int i = 1; i <= 3; ++i)
        d.ChRef->SetValue(i, ref[i - 1]);
    for (int i = 1; i <= 5; ++i)
        d.ChTest->SetValue(i, test[i - 1]);
    d.WriteDataToASCIIFile(name);

    // The exact bytes are the contract: lines end in \r\n, the first parameter is the capacity,
    // and numbers carry no padding zeros and use a short exponent such as 2.048E-5.
    const QByteArray expected =
        "Channel 1 / Reference\r\n"
        "NrOfValues,DeltaX,XOffset,DeltaY,YOffset,YZero\r\n"
        "3,2.048E-5,0.5,1.5E-7,-3,0.25\r\n"
        "Channel 2 / Test\r\n"
        "NrOfValues,DeltaX,XOffset,DeltaY,YOffset,YZero\r\n"
        "5,2.048E-5,0,1,0,0\r\n"
        "CH1 Values,CH2 Values\r\n"
        "12,34\r\n"
        "-7,0\r\n"
        "2147483647,-2147483647\r\n"
        ",5\r\n"
        ",6\r\n";
    EXPECT_EQ(ReadAll(name), expected);

    // Reading back gives what was written, the blank reference fields too.
    TUIData r(1);
    r.ReadDataFromASCIIFile(name);
    EXPECT_EQ(r.ChRef->NrOfValues, 3);
    EXPECT_EQ(r.ChTest->NrOfValues, 5);
    EXPECT_EQ(r.ChRef->DeltaX, 2.048e-5L);
    EXPECT_EQ(r.ChRef->XOffset, 0.5L);
    EXPECT_EQ(r.ChRef->DeltaY, 1.5e-7L);
    EXPECT_EQ(r.ChRef->YOffset, -3.0L);
    EXPECT_EQ(r.ChRef->YZero, 0.25L);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(r.ChRef->GetValue(i), ref[i - 1]);
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(r.ChTest->GetValue(i), test[i - 1]);
    // A blank field writes no sample; otherwise the count of ChRef would rise to 5 along with
    // ChTest.
    EXPECT_EQ(r.ChRef->NrOfValids, 3);
    EXPECT_EQ(r.ChTest->NrOfValids, 5);
}

TEST(UIData, RawDataFileReaderEdgeCases)
{
    TTempFolder tmp;
    const QString name = tmp.File(QStringLiteral("raw.txt"));
    // A valid head with four slots for each channel. The H stands where the column titles belong,
    // which shows that their text is not checked.
    const QByteArray head = "Channel 1 / Reference\r\nH\r\n4,1,0,1,0,0\r\n"
                            "Channel 2 / Test\r\nH\r\n4,1,0,1,0,0\r\nCH1 Values,CH2 Values\r\n";

    // A line without "," feeds both channels; LF line ends are accepted.
    WriteFileBytes(name, head + "5\n6,7\r\n,8\n");
    TUIData d(1);
    d.ReadDataFromASCIIFile(name);
    EXPECT_EQ(d.ChRef->GetValue(1), 5);
    EXPECT_EQ(d.ChTest->GetValue(1), 5);
    EXPECT_EQ(d.ChRef->GetValue(2), 6);
    EXPECT_EQ(d.ChTest->GetValue(2), 7);
    // The third line has a blank reference field, so ChRef stays at two valid samples while ChTest
    // gets its third.
    EXPECT_EQ(d.ChRef->NrOfValids, 2);
    EXPECT_EQ(d.ChTest->GetValue(3), 8);

    // A sample that is not an integer is a conversion error.
    WriteFileBytes(name, head + "1,2\r\nx,3\r\n");
    EXPECT_THROW(d.ReadDataFromASCIIFile(name), EConvertError);

    // A damaged sample count is an error, not a huge allocation.
    WriteFileBytes(name, "Channel 1 / Reference\r\nH\r\n2000000000,1,0,1,0,0\r\n");
    TUIData e(1);
    EXPECT_THROW(e.ReadDataFromASCIIFile(name), EConvertError);
    // The capacity is still 1, so the count was refused before the buffer was touched.
    EXPECT_EQ(e.ChRef->NrOfValues, 1);
    WriteFileBytes(name, "Channel 1 / Reference\r\nH\r\n-5,1,0,1,0,0\r\n");
    EXPECT_THROW(e.ReadDataFromASCIIFile(name), EConvertError);

    // The parameter block stops at the first missing or unreadable field.
    WriteFileBytes(name, "Channel 1 / Reference\r\nH\r\n3,0.5\r\nChannel 2 / Test\r\nH\r\n2,0.25,zz,7\r\n");
    TUIData p(1);
    // These presets show which parameters the reader leaves alone. The block of channel 1 ends
    // after DeltaX, so XOffset keeps its 9. In channel 2 the field zz stops the reading, so the 7
    // behind it never reaches DeltaY.
    p.ChRef->XOffset = 9;
    p.ChTest->DeltaY = 4;
    p.ReadDataFromASCIIFile(name);
    EXPECT_EQ(p.ChRef->NrOfValues, 3);
    EXPECT_EQ(p.ChRef->DeltaX, 0.5L);
    EXPECT_EQ(p.ChRef->XOffset, 9.0L);
    EXPECT_EQ(p.ChTest->DeltaX, 0.25L);
    EXPECT_EQ(p.ChTest->DeltaY, 4.0L);

    // Missing file and unwritable target.
    EXPECT_THROW(p.ReadDataFromASCIIFile(tmp.File(QStringLiteral("none.txt"))), EInOutError);
    // A missing folder is not created; the open fails and is reported as EInOutError, as for
    // reading a missing file.
    EXPECT_THROW(p.WriteDataToASCIIFile(tmp.File(QStringLiteral("no/such/dir/x.txt"))),
                 EInOutError);
    // An empty name does nothing.
    EXPECT_NO_THROW(p.WriteDataToASCIIFile(QString()));
    EXPECT_NO_THROW(p.ReadDataFromASCIIFile(QString()));
}

// ---------------------------------------------------------------------------
// TDoubleData

TEST(DoubleData, CapacityGrowsByHalf)
{
    TDoubleData d(0, true);
    // The request is kept in OriNrOfValues and the buffer gets half as much again: 1000 + 500 =
    // 1500. Slots up to 1500 can be used at once.
    d.SetNrOfValues(1000);
    EXPECT_EQ(d.NrOfValues, 1500);
    EXPECT_EQ(d.OriNrOfValues, 1000);
    d.SetValue(1500, 3);
    // A request that fits into the buffer changes neither number, so OriNrOfValues keeps 1000 and
    // not the latest 999.
    d.SetNrOfValues(999);
    EXPECT_EQ(d.NrOfValues, 1500);
    EXPECT_EQ(d.OriNrOfValues, 1000);
    EXPECT_EQ(d.GetValue(1500), 3);
    // One slot more than the buffer has makes it grow to 1501 + 750 = 2251, the half being rounded
    // down. The old samples are lost, as in TChannelData.
    d.SetNrOfValues(1501);
    EXPECT_EQ(d.NrOfValues, 2251);
    EXPECT_EQ(d.GetValue(1500), 0);
    TDoubleData seven(7, false);
    EXPECT_EQ(seven.NrOfValues, 10);
    EXPECT_EQ(seven.GetValue(10), 0.0);
}

TEST(DoubleData, ReadsAndInterpolation)
{
    TDoubleData d(10, true);
    for (int i = 1; i <= 8; ++i)
        d.SetValue(i, i * i);
    // The count is set below the eight samples written, to tell reads bounded by NrOfValids from
    // reads bounded by the buffer.
    d.NrOfValids = 5;
    EXPECT_EQ(d.GetY(5), 25.0);
    EXPECT_EQ(d.GetY(6), 0.0) << "beyond the valid samples even though the slot exists";
    EXPECT_EQ(d.GetY(0), 0.0);
    d.DeltaX = 0.5;
    // Sample 6 lies beyond the five valid ones and gives 0. TChannelData differs here, since its
    // GetXDiff checks the capacity.
    EXPECT_EQ(d.GetXDiff(6, 1), 0.0);
    EXPECT_EQ(d.GetX(3), 1.0);
    bool ok = true;
    // With a start of 0 the x of 1.625 divided by DeltaX 0.5 gives position 3.25, a quarter of the
    // way from sample 3 (9) to sample 4 (16): 9 + 0.25 * 7 = 10.75.
    EXPECT_DOUBLE_EQ(d.GetYAtX(0, 3.25 * 0.5, ok), 9 + 0.25 * 7);
    // A position this close to a whole number gives the sample itself, so rounding noise in x does
    // not show up in y.
    EXPECT_EQ(d.GetInterpolation(3.0000000000001), 9.0);
    EXPECT_EQ(d.GetYAtX(1, -1, ok), 0.0);
    EXPECT_EQ(d.GetYAtX(1, 100, ok), 0.0);
    EXPECT_EQ(d.GetInterpolation(15), 0.0);
    double mx = 0, mn = 0;
    // The maximum is returned first. The 64 is sample 8, behind the valid ones, and the 0 comes
    // from slots never written.
    d.GetYMinYMax(mx, mn);
    EXPECT_EQ(mx, 64.0) << "the whole buffer counts";
    EXPECT_EQ(mn, 0.0);
}

TEST(DoubleData, HysteresisDefault)
{
    TDoubleData d(4, true);
    d.Min = -5;
    d.Max = 3;
    // An argument of 0 asks for the default, a tenth of Max - Min but at least 1: the span of 8
    // would give 0.8 and is raised to 1, the span of 105 gives 10.5. A value passed in is used as
    // it stands, even below 1.
    d.ResetTriggerParams(0);
    EXPECT_DOUBLE_EQ(d.Hysterese, 1.0);
    d.Max = 100;
    d.ResetTriggerParams(0);
    EXPECT_DOUBLE_EQ(d.Hysterese, 10.5);
    d.ResetTriggerParams(0.2);
    EXPECT_DOUBLE_EQ(d.Hysterese, 0.2);
}

TEST(DoubleData, TriggerWithHysteresis)
{
    struct Case {
        std::vector<double> samples;
        int expectPos;
    };
    // With level L = 0 and hysteresis H = 1 a sample below -1 arms the trigger, and a later one
    // above 1 but not beyond 2 fires it. In the first case sample 2 (-1.5) arms, 0.5 is still
    // inside the band, and sample 4 (1.5) fires.
    const Case cases[] = {
        {{0.5, -1.5, 0.5, 1.5}, 4},
        {{-1.5, 1.5, -0.5, 2.5}, 2},
        {{1.5, 2.5, 3.5}, 0},             // never low
        {{-1.5, -0.5, 0.5, 0.9}, 0},      // never above L + H
        {{-1.5, 1.5, -2.5, 1.5}, 2},      // the first edge wins, later ones are ignored
        {{-1.5, 2.5}, 0},                 // a jump beyond L + 2H clears the low flag
        {{3.0, -1.5, 1.5}, 0},            // high seen first: no rising edge
        {{3.0, -2.5, 1.5}, 3},            // a swing below L - 2H re-arms
    };
    for (const Case& c : cases) {
        TDoubleData d(10, true);
        d.TrgLevel = 0;
        d.ResetTriggerParams(1);
        int fired = 0;
        for (size_t i = 0; i < c.samples.size(); ++i)
            if (d.SetTrgLevel(int(i + 1), c.samples[i]))
                fired = int(i + 1);
        EXPECT_EQ(fired, c.expectPos);
        EXPECT_EQ(d.TrgPos, c.expectPos);
    }
}

TEST(DoubleData, DeleteData)
{
    TDoubleData d(20, true); // 30 slots
    for (int i = 1; i <= 25; ++i)
        d.SetValue(i, i);
    d.NrOfValids = 25;
    d.Min = -3;
    // Samples 11 to 25 move down to slots 1 to 15. Min is not worked out again and keeps its -3.
    d.DeleteData(1, 10);
    EXPECT_EQ(d.NrOfValids, 15);
    for (int i = 1; i <= 15; ++i)
        EXPECT_EQ(d.GetValue(i), i + 10);
    EXPECT_EQ(d.Min, -3.0L);

    EXPECT_THROW(d.DeleteData(0, 1), std::out_of_range);
    try {
        // The range would end at slot 34 of 30, so it is refused. The bound is the buffer and not
        // the count of valid samples, as the calls below show.
        d.DeleteData(25, 10);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "TDoubleData.DeleteData out of bounds");
    }
    // Deleting past the valid samples never leaves a negative count.
    d.DeleteData(14, 5);
    // Of the five slots only 14 and 15 held valid samples, so the count falls by 2, not by 5.
    EXPECT_EQ(d.NrOfValids, 13);
    d.DeleteData(20, 5);
    EXPECT_EQ(d.NrOfValids, 13);
    d.DeleteData(1, 20);
    EXPECT_EQ(d.NrOfValids, 0);
    EXPECT_THROW(d.DeleteData(1, -1), std::out_of_range);
}

TEST(DoubleData, CopyOfChannelData)
{
    TChannelData ch(8);
    ch.YOffset = 2048;
    ch.DeltaY = 0.001L;
    ch.DeltaX = 2e-5L;
    ch.StartTime = 12.5;
    ch.TrgLevel = 100;
    for (int i = 1; i <= 6; ++i)
        ch.SetValue(i, 2048 + 1000 * i);
    // Takes samples 2 to 6, as the end of 100 is cut to the last valid one. Each value is scaled
    // on the way: (2048 + 1000 * i - 2048) * 0.001 = i.
    auto d = TDoubleData::CreateCopyOfChData(ch, 2, 100);
    EXPECT_EQ(d->NrOfValids, 5);
    EXPECT_EQ(d->GetValue(1), 2.0);
    EXPECT_EQ(d->GetValue(5), 6.0);
    EXPECT_EQ(d->RecordTime, 12.5);
    EXPECT_EQ(d->TrgLevel, 100.0);
    // Min is taken over as the raw 3048, and TrgLevel as the raw 100; neither is scaled like the
    // samples.
    EXPECT_EQ(d->Min, 3048.0L);
    EXPECT_EQ(d->DeltaX, 2e-5);

    auto exact = TDoubleData::CreateCopyOfChData(ch, 1, 1);
    EXPECT_EQ(exact->GetValue(1), 1.0);

    auto none = TDoubleData::CreateCopyOfChData(ch, 5, 2);
    EXPECT_EQ(none->NrOfValids, 0) << "never negative";
}

TEST(DoubleData, AssignSizedFromArrayAndChannel)
{
    TDoubleData src(10, true); // 15 slots
    for (int i = 1; i <= 15; ++i)
        src.SetValue(i, i);
    src.NrOfValids = 10;
    src.DeltaX = 0.1;
    src.RecordTime = 3;
    TDoubleData d(0, true);
    // Both ends belong to the range, so 4 to 8 gives five samples.
    d.AssignSized(src, 4, 8, true);
    EXPECT_EQ(d.NrOfValids, 5);
    EXPECT_EQ(d.GetValue(1), 4.0);
    EXPECT_EQ(d.GetValue(5), 8.0);
    EXPECT_EQ(d.DeltaX, 0.1);
    EXPECT_EQ(d.RecordTime, 3.0);

    d.AssignSized(src, 8, 4, true); // end before start: nothing copied, count 0
    EXPECT_EQ(d.NrOfValids, 0);
    // Bounds outside the source are cut back to it. The count follows the ten valid samples, but
    // slot 15 shows that the buffer behind them is copied as well.
    d.AssignSized(src, -5, 100, true);
    EXPECT_EQ(d.NrOfValids, 10);
    EXPECT_EQ(d.GetValue(15), 15.0);

    TDoubleData empty(0, true);
    d.AssignSized(empty, 1, 10, true);
    EXPECT_EQ(d.NrOfValids, 0);

    TChannelData ch(6);
    ch.DeltaY = 0.5L;
    for (int i = 1; i <= 4; ++i)
        ch.SetValue(i, i);
    TDoubleData c(0, true);
    c.AssignSized(ch, 2, 100, true);
    EXPECT_EQ(c.NrOfValids, 4) << "min(channel valids, n)";
    // Channel samples are scaled while copying: raw sample 2 times DeltaY 0.5 gives 1.0.
    EXPECT_EQ(c.GetValue(1), 1.0);
    EXPECT_EQ(c.GetValue(3), 2.0);
    c.AssignSized(ch, 3, 2, true);
    EXPECT_EQ(c.NrOfValids, 0);

    // Without data, an array that already has a buffer keeps its samples.
    TDoubleData keep(5, true);
    keep.SetValue(1, 42);
    keep.NrOfValids = 1;
    keep.AssignSized(ch, 1, 4, false);
    EXPECT_EQ(keep.GetValue(1), 42.0);
    // 1.0 is also the DeltaX that a new channel such as ch starts with.
    EXPECT_EQ(keep.DeltaX, 1.0);
}

TEST(DoubleData, AssignAndSimilarCopies)
{
    TDoubleData src(4, true);
    for (int i = 1; i <= 4; ++i)
        src.SetValue(i, i * 1.5);
    src.NrOfValids = 3;
    src.XOffset = 0.25;
    src.Min = -1;
    src.Max = 6;
    auto copy = TDoubleData::CreateSimilarArray(src);
    EXPECT_EQ(copy->NrOfValids, 3);
    EXPECT_EQ(copy->XOffset, 0.25);
    EXPECT_EQ(copy->Max, 6.0L);
    EXPECT_EQ(copy->GetValue(2), 3.0);
    // Samples 2 and 3, both included; the first of them is 2 * 1.5 = 3.0.
    auto reduced = TDoubleData::CreateReducedCopy(src, 2, 3);
    EXPECT_EQ(reduced->NrOfValids, 2);
    EXPECT_EQ(reduced->GetValue(1), 3.0);
}

TEST(DoubleData, InsertData)
{
    TDoubleData d(4, true); // 6 slots
    for (int i = 1; i <= 4; ++i)
        d.SetValue(i, i);
    d.NrOfValids = 4;
    TDoubleData s(5, true);
    for (int i = 1; i <= 5; ++i)
        s.SetValue(i, 100 + i);
    s.NrOfValids = 5;
    // Samples 2 to 4 of s go in before sample 2 of d. The seven samples need more than the 6
    // slots, so the buffer grows to 7 + 3 = 10, and this time the old samples must be kept, unlike
    // with SetNrOfValues.
    d.InsertData(2, s, 2, 4); // grows to 7 -> 10 slots
    ASSERT_EQ(d.NrOfValids, 7);
    const double expect[] = {1, 102, 103, 104, 2, 3, 4};
    for (int i = 1; i <= 7; ++i)
        EXPECT_EQ(d.GetValue(i), expect[i - 1]);
    d.InsertData(8, s, 1, 1); // beyond the valid samples: nothing
    d.InsertData(0, s, 1, 1);
    // An end before the start is an empty range, and a position of 0 in the call above is outside
    // the array; both leave d as it is.
    d.InsertData(1, s, 3, 2);
    EXPECT_EQ(d.NrOfValids, 7);
    // Source and target share one buffer here, so the samples to insert must not be overwritten
    // while the others move up. The former first sample ends in slot 3.
    d.InsertData(1, d, 1, 2); // from itself
    EXPECT_EQ(d.GetValue(1), 1.0);
    EXPECT_EQ(d.GetValue(2), 102.0);
    EXPECT_EQ(d.GetValue(3), 1.0);
}

TEST(DoubleData, AppendRollsTheNewestSamples)
{
    // Builds a block of rising numbers that begins with from. The temporary returned to Append
    // lives until the end of that statement, long enough to be copied.
    auto block = [](int from, int count) {
        auto b = std::make_unique<TDoubleData>(count, true);
        for (int i = 1; i <= count; ++i)
            b->SetValue(i, from + i - 1);
        b->NrOfValids = count;
        b->DeltaX = 0.5;
        b->RecordTime = from;
        return b;
    };
    TDoubleData acc(6, true); // 9 slots
    acc.Append(*block(1, 4));
    EXPECT_EQ(acc.NrOfValids, 4);
    acc.Append(*block(5, 4));
    EXPECT_EQ(acc.NrOfValids, 8);
    EXPECT_EQ(acc.DeltaX, 0.5);
    // RecordTime, like DeltaX, is that of the block appended last.
    EXPECT_EQ(acc.RecordTime, 5.0);
    acc.Append(*block(9, 4)); // full: the oldest three drop out
    EXPECT_EQ(acc.NrOfValids, 9);
    // 8 + 4 samples are three too many for 9 slots, so 1 to 3 are dropped and 4 to 12 remain.
    for (int i = 1; i <= 9; ++i)
        EXPECT_EQ(acc.GetValue(i), i + 3);
    acc.DeleteData(1, 6);
    EXPECT_EQ(acc.NrOfValids, 3);
    EXPECT_EQ(acc.GetValue(1), 10.0);
    acc.Append(*block(100, 20)); // more than the capacity: its newest samples
    EXPECT_EQ(acc.NrOfValids, 9);
    // The block holds 100 to 119. Its last nine fill the buffer, from 111 on, and the three older
    // samples are gone.
    EXPECT_EQ(acc.GetValue(1), 111.0);
    EXPECT_EQ(acc.GetValue(9), 119.0);
    TDoubleData empty(0, true);
    acc.Append(empty);
    EXPECT_EQ(acc.NrOfValids, 9);
}

TEST(UIDoubleData, CountsAndDeltaX)
{
    TUIDoubleData d(10, true);
    d.UData->NrOfValids = 8;
    d.IData->NrOfValids = 9;
    d.MainsData->NrOfValids = 3;
    d.AmpData->NrOfValids = 4;
    // Each array was made with 10 and has the reserve of half, hence 15. The valid count is the
    // smallest of the four, here the 3 of the mains.
    EXPECT_EQ(d.GetNrOfValues(), 15);
    EXPECT_EQ(d.GetNrOfValids(), 3);
    TUIDoubleData e(0, true);
    e.UData->SetNrOfValues(10);
    e.IData->SetNrOfValues(10);
    e.UData->NrOfValids = 8;
    e.IData->NrOfValids = 9;
    EXPECT_EQ(e.GetNrOfValids(), 8) << "mains and amplifier without buffers are left out";
    d.UData->DeltaX = 1.0e-4;
    d.IData->DeltaX = 1.0000000001e-4;
    // The same tolerance as in TUIData: nearly equal steps give the value of UData, clearly
    // different ones give 0.
    EXPECT_EQ(d.GetDeltaX(), 1.0e-4);
    d.IData->DeltaX = 1.1e-4;
    EXPECT_EQ(d.GetDeltaX(), 0.0);
}

TEST(UIDoubleData, CopiesOfRawChannels)
{
    TUIData raw(5);
    for (int i = 1; i <= 5; ++i) {
        // Each channel gets its own factor (1, -1, 2, 3), so a copy into the wrong array would be
        // noticed.
        raw.ChRef->SetValue(i, i);
        raw.ChTest->SetValue(i, -i);
        raw.ChMains->SetValue(i, 2 * i);
        raw.ChAmp->SetValue(i, 3 * i);
    }
    auto d = TUIDoubleData::CreateCopyOfUIChData(&raw);
    EXPECT_EQ(d->UData->GetValue(5), 5.0);
    EXPECT_EQ(d->IData->GetValue(5), -5.0);
    EXPECT_EQ(d->MainsData->GetValue(5), 10.0);
    EXPECT_EQ(d->AmpData->GetValue(5), 15.0);
    auto copy = TUIDoubleData::CreateCopyOfUIData(d.get());
    EXPECT_EQ(copy->IData->GetValue(2), -2.0);
    EXPECT_EQ(copy->IData->NrOfValids, 5);
    // A null source still gives an object with its four arrays in place, so callers can use them
    // without checking.
    auto none = TUIDoubleData::CreateCopyOfUIChData(nullptr);
    EXPECT_TRUE(none->UData && none->IData && none->MainsData && none->AmpData);

    TUIDoubleData sized(0, true);
    // Samples 2 to 4 of each channel; the first amplifier value is therefore 3 * 2 = 6.
    sized.AssignSized(&raw, 2, 4);
    EXPECT_EQ(sized.UData->NrOfValids, 3);
    EXPECT_EQ(sized.AmpData->GetValue(1), 6.0);
}

TEST(DoubleDataFiles, ValuesAndRawDataExport)
{
    TTempFolder tmp;
    TDoubleData v(3, true);
    v.SetValue(1, 1.5);
    v.SetValue(2, -2e-7);
    // More digits than the file keeps: it is written with 15 significant ones, rounded to
    // 1.23456789012346E17.
    v.SetValue(3, 123456789012345678.0);
    v.NrOfValids = 3;
    const QString vname = tmp.File(QStringLiteral("v.txt"));
    v.WriteDataToASCIIFile(vname);
    EXPECT_EQ(ReadAll(vname), QByteArray("Values\r\n1.5\r\n-2E-7\r\n1.23456789012346E17\r\n"));

    // Two slots asked for give three, which is why the export shows 3 as NrOfValues and why slot 3
    // of IData can be filled.
    TUIDoubleData d(2, true);
    d.UData->SetValue(1, 1);
    d.UData->SetValue(2, 2);
    d.UData->NrOfValids = 2;
    d.UData->DeltaX = 2.048e-5;
    d.IData->SetValue(1, 0.5);
    d.IData->SetValue(2, 0.25);
    d.IData->SetValue(3, 0.125);
    d.IData->NrOfValids = 3;
    d.MainsData->SetValue(1, 9);
    d.MainsData->NrOfValids = 1;
    const QString name = tmp.File(QStringLiteral("RawData.csv"));
    d.WriteDataToASCIIFile(name);
    // There are as many rows as the longest array has valid samples. A blank field inside a row
    // keeps its comma, as in "3,,0.125", while blank fields at the end are left out, so only the
    // first row reaches the mains column.
    const QByteArray expected = "Channel 1 / Reference\r\n"
                                "NrOfValues,NrOfValids,DeltaX,XOffset\r\n"
                                "3,2,2.048E-5,0\r\n"
                                "Channel 2 / Test\r\n"
                                "NrOfValues,NrOfValids,DeltaX,XOffset\r\n"
                                "3,3,0,0\r\n"
                                "Channel 3 / Noise\r\n"
                                "NrOfValues,NrOfValids,DeltaX,XOffset\r\n"
                                "3,1,0,0\r\n"
                                "Channel 4 / AmpData\r\n"
                                "NrOfValues,NrOfValids,DeltaX,XOffset\r\n"
                                "3,0,0,0\r\n"
                                "CH1 Valids,CH2 Valids\r\n"
                                "1,1,0.5,9\r\n"
                                "2,2,0.25\r\n"
                                "3,,0.125\r\n";
    EXPECT_EQ(ReadAll(name), expected);
    EXPECT_THROW(d.WriteDataToASCIIFile(tmp.File(QStringLiteral("no/dir/x.csv"))), EInOutError);
}
