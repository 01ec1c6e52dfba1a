// The voltage slider of the service windows (see the header).
#include "service/KQVoltageTrackBar.h"

#include "core/Format.h"
#include "core/SIFormats.h"
#include "engine/KQ63xxGlobals.h"
#include "links/KQ63xxDevices.h"

#include <QLabel>
#include <QSlider>

#include <cmath>

namespace {

constexpr int MeasuringSteps = 1000;

void SetLabel(QLabel* Label, const QString& Text)
{
    if (Label)
        Label->setText(Text);
}

// A voltage with three decimals, SI prefix and "V".
QString VoltText(double Volts) { return FormatValueUnitSI(QStringLiteral("V"), 0, 3, Volts, true, false, 1, false); }

// Tick marks at a tenth, the arrow keys a thousandth, a page a fiftieth of
// the maximum.
void SetSteps(QSlider* TrackBar, int Maximum)
{
    TrackBar->setTickInterval(std::max(1, Maximum / 10));
    TrackBar->setSingleStep(std::max(1, Maximum / 1000));
    TrackBar->setPageStep(std::max(1, Maximum / 50));
}

bool Vertical(const QSlider* TrackBar) { return TrackBar->orientation() == Qt::Vertical; }

int RoundPos(double X) { return int(std::nearbyint(X)); }

}  // namespace

void ShowVoltageTrackBar(TKQGlobal& G, QLabel* Title, QLabel* Value, QSlider* TrackBar)
{
    if (!TrackBar)
        return;
    T63xxDeviceAbstract* dev = MeasDevice;
    int mode = -1;
    if (G.Simulation)
        mode = opMeasure;
    else if (dev)
        mode = dev->OpMode();
    if (mode == opMeasure) {
        const int max = MeasuringSteps;
        // The measuring range starts at 0, also after a DC calibration
        // left the slider's minimum below it.
        TrackBar->setRange(0, max);
        SetSteps(TrackBar, max);
        SetLabel(Title, QStringLiteral("AC Voltage"));
        const double ref = G.RefACVoltage();
        SetLabel(Value, VoltText(ref));
        const double maxVolt = G.MaxACVoltage();
        if (maxVolt > 0)
            TrackBar->setValue(Vertical(TrackBar) ? RoundPos((1 - ref / maxVolt) * max)
                                                  : RoundPos(ref / maxVolt * max));
    } else if ((mode == opCalOffset || mode == opCalAC) && dev) {
        const int fullScale = int(dev->DACFullScale());
        const int max = fullScale;
        TrackBar->setMaximum(max);
        SetSteps(TrackBar, max);
        SetLabel(Title, QStringLiteral("Calibration Ueff"));
        SetLabel(Value, VoltText(dev->DACVoltageEff()));
        if (fullScale > 0) {
            const double amp = double(dev->DACAmplitude());
            TrackBar->setValue(Vertical(TrackBar) ? RoundPos((max - amp) / fullScale * max)
                                                  : RoundPos(amp / fullScale * max));
        }
    }
}

double VoltageFromTrackBar(TKQGlobal& G, QLabel* Title, QLabel* Value, QSlider* TrackBar)
{
    if (!TrackBar)
        return 0;
    double result = 0;
    T63xxDeviceAbstract* dev = MeasDevice;
    // 1. Measuring (or simulated).
    if (G.OpMode() == opMeasure || G.Simulation) {
        SetLabel(Title, QStringLiteral("AC Voltage"));
        const int max = MeasuringSteps;
        TrackBar->setRange(0, max);
        const int p = Vertical(TrackBar) ? max - TrackBar->value() : TrackBar->value();
        result = double(p) / max * G.MaxACVoltage();
        SetLabel(Value, VoltText(G.RefACVoltage()));
    }
    // 2. Offset or AC calibration: the source itself.
    if (dev && (dev->OpMode() == opCalOffset || dev->OpMode() == opCalAC)) {
        const int max = int(dev->DACFullScale());
        TrackBar->setMaximum(max);
        if (dev->DACFrequency() == 0) {
            // DC calibration: the range runs from -maximum, one millivolt a
            // step in either orientation (read from that final range).
            TrackBar->setMinimum(-max);
            result = double(TrackBar->value()) / 1000;
            SetLabel(Title, QStringLiteral("Calibration DC"));
            SetLabel(Value, FloatToStr(-result) + QStringLiteral(" VDC"));
        } else {
            TrackBar->setMinimum(0);
            const int pos = TrackBar->value();
            result = max > 0 ? (Vertical(TrackBar) ? double(max - pos) / max * dev->ACSMaxVoltageEff()
                                                   : dev->ACSMaxVoltageEff() * pos / max)
                             : 0;
            SetLabel(Title, QStringLiteral("Calibration Ueff"));
            SetLabel(Value, VoltText(dev->DACVoltageEff()));
        }
    }
    return result;
}
