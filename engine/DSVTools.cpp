/*
 * Filters, decimates, mixes and analyses blocks of samples, and reads filter coefficients from
 * text files. Coefficients are stored column first, each pair of columns describing one
 * second-order section. One cascade loop serves block and array filtering as well as the running
 * average, which feeds it single values. The caller holds the filter state and hands it in again
 * with the next block, so a signal can be filtered in pieces without a break. Harmonic analysis
 * and synthesis share their scaling and phase convention.
 */
#include "engine/DSVTools.h"

#include "core/Format.h"
#include "platform/Clock.h"
#include "core/MathConsts.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <complex>

using KQMath::TwoPiL;

namespace {

// One second-order section: y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]. The
// leading denominator coefficient is taken as 1.
struct TSection {
    double b0, b1, b2, a1, a2;
};

// The sections of a filter into result (its storage is reused).
void SectionsOf(const TDoubleMatrix& Filter, std::vector<TSection>& result)
{
    // Columns 2j and 2j + 1 hold the numerator and denominator of section j, row r belonging to a
    // delay of r samples. Missing rows read as 0, row 0 of a denominator is not looked at, and an
    // odd last column is ignored.
    const size_t S = Filter.size() / 2;
    auto at = [&](size_t c, size_t r) { return r < Filter[c].size() ? Filter[c][r] : 0.0; };
    result.resize(S);
    for (size_t j = 0; j < S; ++j)
        result[j] = {at(2 * j, 0), at(2 * j, 1), at(2 * j, 2), at(2 * j + 1, 1), at(2 * j + 1, 2)};
}

bool StateFits(const TDoubleMatrix& W, size_t S)
{
    if (W.size() != S + 1)
        return false;
    return std::all_of(W.begin(), W.end(), [](const TDoubleArray& r) { return r.size() >= 4; });
}

// Runs the cascade over n samples; the state is held flat while filtering.
void RunCascade(const TDoubleMatrix& Filter, TDoubleMatrix& State, int32_t KeepPos, double Gain,
                const double* In, double* Out, int32_t n)
{
    // Scratch of the calling thread, reused from call to call.
    thread_local std::vector<TSection> sec;
    thread_local std::vector<double> w;
    SectionsOf(Filter, sec);
    const size_t S = sec.size();
    // A state of the wrong shape, such as an empty one, is replaced by zeros: the filter starts
    // from rest.
    if (!StateFits(State, S))
        CreateMatrix(4, int32_t(S + 1), State, 0.0);
    // Four slots per row: the current value, one sample back, two back, and the feed-forward sum.
    // Row 0 is the scaled input and row k the output of section k, which is also the input of the
    // next; hence S + 1 rows.
    w.assign((S + 1) * 4, 0.0);
    for (size_t k = 0; k <= S; ++k)
        std::copy(State[k].begin(), State[k].begin() + 4, w.begin() + k * 4);
    std::vector<double> kept;
    for (int32_t i = 0; i < n; ++i) {
        w[0] = In[i] * Gain;
        for (size_t j = 0; j < S; ++j) {
            const TSection& c = sec[j];
            double* x = &w[j * 4];
            double* y = &w[(j + 1) * 4];
            y[3] = c.b0 * x[0] + c.b1 * x[1] + c.b2 * x[2];
            y[0] = y[3] - c.a1 * y[1] - c.a2 * y[2];
        }
        for (size_t k = 0; k <= S; ++k) {
            double* r = &w[k * 4];
            r[2] = r[1];
            r[1] = r[0];
        }
        // Without sections this is row 0, the input times Gain. In[i] has been read by now, so In
        // and Out may be the same array.
        Out[i] = w[S * 4];
        // With KeepPos above 0 the state saved is the one after In[KeepPos], though all n samples
        // are filtered. With n = 10 and KeepPos = 5 the next block can start at In[6] and overlap
        // this one. A KeepPos of 0, or beyond the block, saves the state after the last sample.
        if (KeepPos > 0 && i == KeepPos)
            kept = w;
    }
    const std::vector<double>& final = (KeepPos > 0 && !kept.empty()) ? kept : w;
    for (size_t k = 0; k <= S; ++k)
        std::copy(final.begin() + k * 4, final.begin() + k * 4 + 4, State[k].begin());
}

}  // namespace

// ---------------------------------------------------------------------------
// Matrices

void CreateMatrix(int32_t Cols, int32_t Rows, TDoubleMatrix& M, double Value)
{
    // The first index is the row here: CreateMatrix(4, 3, ...) gives 3 arrays of 4 values.
    // Negative sizes count as 0.
    M.assign(size_t(std::max(Rows, 0)), TDoubleArray(size_t(std::max(Cols, 0)), Value));
}

void FillMatrix(TDoubleMatrix& M, double Value)
{
    for (TDoubleArray& r : M)
        std::fill(r.begin(), r.end(), Value);
}

void CopyMatrix(TDoubleMatrix& Dest, const TDoubleMatrix& Source)
{
    Dest = Source;
}

// ---------------------------------------------------------------------------
// IIR filter

bool IIRFilterData(const TDoubleMatrix& Filter, const TDoubleData* Input, TDoubleMatrix& State,
                   int32_t KeepPos, double Gain, std::unique_ptr<TDoubleData>& Output)
{
    if (!Input)
        return false;
    if (!Output)
        Output = std::make_unique<TDoubleData>(Input->NrOfValids);
    return IIRFilterData(Filter, Input, State, KeepPos, Gain, *Output);
}

bool IIRFilterData(const TDoubleMatrix& Filter, const TDoubleData* Input, TDoubleMatrix& State,
                   int32_t KeepPos, double Gain, TDoubleData& Output)
{
    if (!Input)
        return false;
    const int32_t n = std::clamp(Input->NrOfValids, 0, Input->NrOfValues);
    Output.SetNrOfValues(std::max(Input->NrOfValues, n));
    RunCascade(Filter, State, KeepPos, Gain, Input->Data(), Output.Data(), n);
    Output.NrOfValids = n;
    Output.RecordTime = Input->RecordTime;
    Output.DeltaX = Input->DeltaX;
    return Output.NrOfValids > 0;
}

bool IIRFilterArray(const TDoubleMatrix& Filter, const TDoubleArray& Input, TDoubleMatrix& State,
                    int32_t KeepPos, double Gain, TDoubleArray& Output)
{
    Output.resize(Input.size());
    RunCascade(Filter, State, KeepPos, Gain, Input.data(), Output.data(), int32_t(Input.size()));
    return !Output.empty();
}

void IIRFrequencyResponse(const TDoubleMatrix& Filter, double Freq, double Rate, double& Re,
                          double& Im)
{
    using C = std::complex<long double>;
    // Each section is evaluated at z^-1 = e^(-jw) and the results are multiplied. At Freq = Rate /
    // 4, w is pi / 2, so z1 = -j and z2 = -1. The Gain of the filter calls isn't included.
    const long double w = TwoPiL * Freq / Rate;
    const C z1 = std::polar(1.0L, -w);
    const C z2 = z1 * z1;
    C h = 1.0L;
    std::vector<TSection> sections;
    SectionsOf(Filter, sections);
    for (const TSection& s : sections)
        h *= (C(s.b0) + C(s.b1) * z1 + C(s.b2) * z2) / (C(1.0L) + C(s.a1) * z1 + C(s.a2) * z2);
    Re = double(h.real());
    Im = double(h.imag());
}

// ---------------------------------------------------------------------------
// Decimation and mixing

bool DecimateWithRest(const TDoubleData* Input, int32_t N, TDoubleData* Output, TDoubleData* Rest)
{
    if (!Input || !Output || N < 1)
        return false;
    const int32_t valids = std::clamp(Input->NrOfValids, 0, Input->NrOfValues);
    // With 10 valid samples and N = 4, m is 2 and samples 0 and 4 are kept, without any low-pass.
    // Samples 8 and 9 go to Rest, whose RecordTime moves on by 8 DeltaX. With fewer than two
    // samples over, Rest stays untouched.
    const int32_t m = valids / N;
    Output->SetNrOfValues(m);
    for (int32_t i = 0; i < m; ++i)
        Output->Values[size_t(i)] = Input->Values[size_t(int64_t(N) * i)];
    Output->NrOfValids = m;
    Output->RecordTime = Input->RecordTime;
    Output->DeltaX = N * Input->DeltaX;
    Output->XOffset = Input->XOffset;
    const int32_t r = valids - N * m;
    if (r >= 2 && Rest) {
        Rest->SetNrOfValues(r);
        std::copy(Input->Values.begin() + (valids - r), Input->Values.begin() + valids,
                  Rest->Values.begin());
        Rest->NrOfValids = r;
        Rest->DeltaX = Input->DeltaX;
        Rest->RecordTime = Input->RecordTime + (valids - r) * Input->DeltaX;
        Rest->XOffset = 0;
    }
    return true;
}

bool Decimate(const TDoubleData* Input, int32_t N, TDoubleData* Output)
{
    TDoubleData rest;
    return DecimateWithRest(Input, N, Output, &rest);
}

namespace {
// Multiplies the input by e^(-j theta), the real part going to CosOut and the imaginary part to
// SinOut. At Freq = Rate / 4 a constant 1 gives 1, 0, -1, 0 and 0, -1, 0, 1.
void Mix(const TDoubleData* Input, TDoubleData* CosOut, TDoubleData* SinOut, double* Counter,
         double Rate, double Freq)
{
    CosOut->Assign(*Input);
    SinOut->Assign(*Input);
    const int32_t n = std::clamp(Input->NrOfValids, 0,
                                 std::min({Input->NrOfValues, CosOut->NrOfValues, SinOut->NrOfValues}));
    const long double step = TwoPiL * Freq / Rate;
    for (int32_t k = 0; k < n; ++k) {
        // With a Counter the phase carries on from the previous block; without one each block
        // starts at angle 0.
        const long double pos = Counter ? *Counter : k;
        const long double theta = step * pos;
        const double x = Input->Values[size_t(k)];
        CosOut->Values[size_t(k)] = double(x * std::cos(theta));
        SinOut->Values[size_t(k)] = double(-x * std::sin(theta));
        if (Counter)
            *Counter += 1;
    }
    CosOut->NrOfValids = Input->NrOfValids;
    SinOut->NrOfValids = Input->NrOfValids;
}
}  // namespace

bool MixWithCosSin(const TDoubleData* Input, TDoubleData* CosOut, TDoubleData* SinOut,
                   double& Counter, double Rate, double Freq)
{
    if (!Input || !CosOut || !SinOut)
        return true;
    Mix(Input, CosOut, SinOut, &Counter, Rate, Freq);
    return true;
}

bool MixWithCosSinFromZero(const TDoubleData* Input, TDoubleData* CosOut, TDoubleData* SinOut,
                           double Rate, double Freq)
{
    if (!Input || !CosOut || !SinOut)
        return true;
    Mix(Input, CosOut, SinOut, nullptr, Rate, Freq);
    return true;
}

double MeanOfRange(const TDoubleData* Data, int32_t First, int32_t Last)
{
    // First and Last count from 1, both included. Positions outside the valid samples add nothing
    // but stay in the divisor: positions 1 to 4 of a block with two valid samples of 3 give 6 / 4
    // = 1.5. The 64-bit count keeps the difference from overflowing.
    const int64_t count = int64_t(Last) - First + 1;
    if (!Data || count <= 0)
        return 0;
    double s = 0;
    const int32_t hi = std::min(Last, std::min(Data->NrOfValids, Data->NrOfValues));
    for (int32_t k = std::max(First, 1); k <= hi; ++k)
        s += Data->Values[size_t(k - 1)];
    return s / double(count);
}

long double DoubleMod(long double M, long double X)
{
    // The modulus is the first argument, and the result has the sign of X: DoubleMod(3, 7) is 1,
    // DoubleMod(3, -7) is -1.
    return X - M * std::trunc(X / M);
}

// ---------------------------------------------------------------------------
// Harmonic spectrum

namespace {
// Samples between exact evaluations of a rotating kernel.
constexpr int32_t RotationResync = 256;
}  // namespace

bool CalcHarmonicSpectrum(int32_t FirstOrder, int32_t LastOrder, int32_t Step, TDoubleData* Phases,
                          TDoubleData* Amps, const TDoubleData* Input, int32_t FirstSample,
                          int32_t Periods, double F)
{
    if (!Phases || !Amps || !Input || F == 0 || Input->DeltaX == 0 || Step < 1 || LastOrder < 1)
        return false;
    // The samples in Periods periods of F, rounded: DeltaX = 0.001, F = 50 and Periods = 2 give 2
    // / 0.05 = 40. The negated test below also refuses a NaN, before the conversion to int32_t.
    const double nReal = std::nearbyint(Periods / (Input->DeltaX * F));
    if (!(nReal >= 1 && nReal <= double(MaxFileSampleCount)))
        return false;
    const int32_t N = int32_t(nReal);
    const int32_t g = N - FirstSample + 1;
    if (Input->NrOfValids < g)
        return false;
    Phases->SetNrOfValues(LastOrder);
    Amps->SetNrOfValues(LastOrder);
    Phases->SetValuesNull();
    Amps->SetValuesNull();
    Amps->Max = 0;
    const int32_t first = std::max(FirstSample, 1);
    const int32_t last = std::min(N, Input->NrOfValues);
    const double* x = Input->Data();
    for (int32_t h = std::max(FirstOrder, 1); h <= LastOrder; h += Step) {
        const long double k = (long double)h * Periods;
        long double re = 0, im = 0;
        // The kernel turns by a fixed step: a rotation, set exactly again
        // every RotationResync samples so that rounding cannot build up.
        const long double step = TwoPiL * k / N;
        const long double cs = std::cos(step), sn = std::sin(step);
        long double c = 0, s = 0;
        for (int32_t i = first; i <= last; ++i) {
            if ((i - first) % RotationResync == 0) {
                const long double a = TwoPiL * k * (i - 1) / N;
                c = std::cos(a);
                s = std::sin(a);
            }
            const long double v = x[i - 1];
            re += v * c;
            im += v * s;
            // The new sine needs the old cosine, so c is replaced last.
            const long double c1 = c * cs - s * sn;
            s = s * cs + c * sn;
            c = c1;
        }
        // Over whole periods, a cosine of amplitude A below half the sample rate comes out as A /
        // 2; SynthesizeHarmonics doubles it again.
        re /= N;
        im /= N;
        const long double absz = std::sqrt(re * re + im * im);
        Amps->SetValue(h, double(absz));
        Amps->Max = std::max(Amps->Max, absz);
        // For A cos(x - p) this gives p, the angle SynthesizeHarmonics subtracts.
        Phases->SetValue(h, absz == 0 ? 0.0 : double(std::atan2(im, re)));
    }
    // Follows from the rounded N, not from F: with DeltaX = 0.001 and Periods = 2, F = 49.9 also
    // gives N = 40 and a spacing of 50.
    Phases->DeltaX = Periods / (Input->DeltaX * N);
    Amps->DeltaX = Phases->DeltaX;
    Phases->NrOfValids = LastOrder;
    Amps->NrOfValids = LastOrder;
    return true;
}

bool SynthesizeHarmonics(int32_t FirstOrder, int32_t LastOrder, int32_t Step, TDoubleData* Output,
                         const TDoubleData* Phases, const TDoubleData* Amps, int32_t Count,
                         int32_t Periods, double F)
{
    if (!Output || !Amps || !Phases || F == 0 || Output->DeltaX == 0 || Amps->DeltaX == 0 ||
        Step < 1 || FirstOrder < 1 || Count < 0)
        return false;
    const double nReal = std::nearbyint(Periods / (Amps->DeltaX * F));
    Output->SetNrOfValues(Count);
    Output->ResetTriggerParams(0);
    Output->SetValuesNull();
    Output->NrOfValids = Count;
    // A refusal here comes after Output has been resized and zeroed; its earlier contents are
    // gone.
    if (!(double(Output->NrOfValids) >= nReal + 1))
        return false;
    // Each order added straight into the output, its cosine by rotation
    // (set exactly again every RotationResync samples).
    double* out = Output->Data();
    // The orders FirstOrder, FirstOrder + Step, ... up to LastOrder - FirstOrder + 1.
    for (int32_t h = FirstOrder; h <= LastOrder - FirstOrder + 1; h += Step) {
        const long double amp = 2.0L * Amps->GetValue(h);
        const long double ph = Phases->GetValue(h);
        if (amp == 0)
            continue;
        const long double step = TwoPiL * F * h * (long double)Output->DeltaX;
        const long double cs = std::cos(step), sn = std::sin(step);
        long double c = 0, s = 0;
        for (int32_t r = 1; r <= Count; ++r) {
            if ((r - 1) % RotationResync == 0) {
                const long double a = TwoPiL * F * h * (r - 1) * (long double)Output->DeltaX - ph;
                c = std::cos(a);
                s = std::sin(a);
            }
            out[r - 1] += double(amp * c);
            const long double c1 = c * cs - s * sn;
            s = s * cs + c * sn;
            c = c1;
        }
    }
    Output->Max = -1.7e308;
    Output->Min = 1.7e308;
    for (int32_t r = 1; r <= Count; ++r) {
        const double v = out[r - 1];
        Output->SetTrgLevel(r, v);
        Output->Max = std::max<long double>(Output->Max, v);
        Output->Min = std::min<long double>(Output->Min, v);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Files

namespace {
bool ReadLines(const QString& AFileName, QStringList& Lines, qint64* Bytes = nullptr)
{
    QFile f(AFileName);
    if (AFileName.isEmpty() || !f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray all = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return false;
    if (Bytes)
        *Bytes = all.size();
    // Latin-1 maps each byte to one character, so decoding cannot fail. The closing LF of a file
    // leaves one empty entry, which goes; further blank lines stay and count as rows.
    Lines = QString::fromLatin1(all).split(QLatin1Char('\n'));
    if (!Lines.isEmpty() && Lines.last().isEmpty())
        Lines.removeLast();  // the terminator of the last line
    for (QString& l : Lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    return true;
}

QStringList ItemsOf(const QString& Line, QChar Sep)
{
    QStringList items;
    QString rest = Line;
    for (;;) {
        // Trimming on each turn makes a run of blanks one separator when Sep is a space: "1  2 "
        // gives 1 and 2. With ';' an empty field inside the line stays, so "1;;2" gives three
        // items, but a closing ';' adds none.
        rest = Trim(rest);
        if (rest.isEmpty())
            break;
        const int p = rest.indexOf(Sep);
        if (p < 0) {
            items << rest;
            break;
        }
        items << rest.left(p);
        rest = rest.mid(p + 1);
    }
    return items;
}
}  // namespace

int32_t ReadMatrixFromFile(const QString& AFileName, TDoubleMatrix& AMatrix, QChar ASeparator,
                           int32_t ASkipLines)
{
    QStringList lines;
    qint64 bytes = 0;
    if (!ReadLines(AFileName, lines, &bytes))
        return 0;
    const int skip = std::clamp(ASkipLines, 0, int32_t(lines.size()));
    const int32_t rows = int32_t(lines.size()) - skip;
    int32_t cols = 0;
    // The first line with items sets the width. Shorter lines later leave zeros, and surplus items
    // are ignored.
    for (int l = skip; l < lines.size(); ++l) {
        const QStringList items = ItemsOf(lines[l], ASeparator);
        if (!items.isEmpty()) {
            cols = int32_t(items.size());
            break;
        }
    }
    // Every entry of a coefficient file takes at least two characters; a
    // wide first line over many empty lines would ask for a matrix far
    // beyond the file (60 KB asking for gigabytes). Such a file is refused.
    if (qint64(cols) * qint64(rows) > MatrixEntriesPerFileByte * bytes + 1024) {
        AMatrix.clear();
        return 0;
    }
    // Stored by file column first, the layout SectionsOf reads: the lines "1 2" and "3 4" give
    // AMatrix[1][0] = 2.
    AMatrix.assign(size_t(cols), TDoubleArray(size_t(rows), 0.0));
    for (int32_t l = 0; l < rows; ++l) {
        const QStringList items = ItemsOf(lines[skip + l], ASeparator);
        for (int32_t c = 0; c < int32_t(items.size()) && c < cols; ++c) {
            double v = 0;
            if (!TryStrToFloat(items[c], v))
                return 0;
            AMatrix[size_t(c)][size_t(l)] = std::fabs(v) <= 1e-15 ? 0.0 : v;
        }
    }
    return rows;
}

void WriteDoubleDataToFile(const QString& AFileName, const TDoubleData* AData)
{
    if (!AData || AFileName.isEmpty())
        return;
    QFile f(AFileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    QByteArray out;
    const int32_t n = std::clamp(AData->NrOfValids, 0, AData->NrOfValues);
    for (int32_t k = 1; k <= n; ++k) {
        const double v = AData->GetValue(k);
        QString text = FloatToStrF(v, ffExponent, 15, 4);
        // A negative number with 15 digits and a four-digit exponent, such as
        // -1.23456789012345E+0004, takes exactly 23 characters, so the column lines up.
        out += text.rightJustified(23, QLatin1Char(' ')).toLatin1();
        out += "\r\n";
    }
    f.write(out);  // a failed write is swallowed
}

// ---------------------------------------------------------------------------
// TIIRAverage

TIIRAverage::TIIRAverage(const QString& AnIIRFile, int32_t ACount) : FMaxCount(ACount)
{
    Load(AnIIRFile);
    // Filter and NoAverage must be set before Reset, which already runs values through AddVal.
    NoAverage = false;
    xVal.assign(1, 0.0);
    Reset(0);
}

bool TIIRAverage::Load(const QString& AFileName)
{
    return ReadMatrixFromFile(AFileName, Filter, QLatin1Char(' '), 0) > 0;
}

void TIIRAverage::Reset(double AVal)
{
    FCount = 0;
    FStartPos = 0;
    FMeanVal = 0;
    FStdDev = 0;
    FMeanSum = 0;
    FillMatrix(YResult, 0.0);
    FMin = 1.7e308;
    FMax = -1.7e308;
    FAccuracy = false;
    // Feeds AVal until the filter has settled on it, at most 100 times, so that the average starts
    // there instead of climbing from 0. Finite values fed here count in FCount, the sum and the
    // extremes like later ones, unless NoAverage is set.
    for (int i = 0; i < 100; ++i)
        if (std::fabs(AddVal(AVal) - AVal) <= 1e-16)
            break;
    FLastResetTicks = TickCount();
}

double TIIRAverage::AddVal(double AVal)
{
    if (NoAverage) {
        FLastVal = AVal;
        FLastResult = AVal;
        return FLastResult;
    }
    // The filter state and the running sum keep every value they took in: a
    // NaN or Inf would stay there for good. It is not taken in.
    if (!std::isfinite(AVal))
        return FLastResult;
    FLastVal = AVal;
    if (xVal.size() != 1)
        xVal.assign(1, 0.0);
    xVal[0] = AVal;
    FCount += 1;
    // YResult carries the filter history from one value to the next. Reset sets FStartPos to 0,
    // which makes the cascade keep the state after this value.
    IIRFilterArray(Filter, xVal, YResult, FStartPos, 1.0, xResult);
    FLastResult = xResult.back();
    Calc();
    return FLastResult;
}

bool TIIRAverage::Calc()
{
    FMeanSum += FLastVal;
    if (FLastVal <= FMin)
        FMin = FLastVal;
    if (FLastVal >= FMax)
        FMax = FLastVal;
    // This is the mean of the raw inputs, not of the filter output. AddVal raises FCount before
    // calling, so the divisor is not 0 there.
    FMeanVal = FMeanSum / FCount;
    FAccuracy = FCount >= FMaxCount;
    return true;
}

double TIIRAverage::LastResetSec() const
{
    // Ticks are taken as milliseconds: 2500 of them give 2.5.
    return double(TicksSince(FLastResetTicks)) / 1000.0;
}
