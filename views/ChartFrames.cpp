#include "views/ChartFrames.h"

#include "controls/ControlUtils.h"
#include "controls/gui/FChart.h"
#include "core/DateTimeText.h"
#include "core/KQConsts.h"
#include "core/LogFile.h"
#include "core/WinTools.h"
#include "platform/Dialogs.h"
#include "platform/FormatSettings.h"
#include "platform/IniFile.h"
#include "platform/Win1252.h"
#include "platform/gui/GuiClipboard.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QMenu>
#include <QVBoxLayout>

#include <cmath>
#include <cstdint>
#include <memory>

// ---- the table ----------------------------------------------------------------------------------

QString HeatLogNumber(double Value)
{
    return std::isfinite(Value) ? PlainFixedText(Value, 3) : QString::number(Value);
}

QByteArray HeatLogText(const std::vector<const TChartSeries*>& Series, const QString& Sep)
{
    const QByteArray sep = Win1252Encode(Sep);
    QByteArray out = "Time" + sep;
    for (const TChartSeries* s : Series)
        out += Win1252Encode(s->Title) + sep;
    out += "\r\n";
    if (Series.empty())
        return out;
    const TFormatSettings& fs = FormatSettings();
    // The series are walked side by side: each line takes the earliest time
    // any series has next, and every series whose next point was taken at
    // exactly that time gives its value there (the heating setup stamps the
    // points of one status with one time); the others leave their field
    // empty. Every point is written once, under its own time.
    std::vector<int> next(Series.size(), 0);
    int total = 0;
    for (const TChartSeries* s : Series)
        total += s->Count();
    out.reserve(out.size() + qsizetype(Series.front()->Count()) * 64);
    // Points come about a second apart: the date text is made once per day.
    double lastDay = std::nan("");
    QByteArray dayText;
    for (int written = 0; written < total;) {
        bool any = false;
        double x = 0;
        for (size_t k = 0; k < Series.size(); ++k) {
            if (next[k] >= Series[k]->Count())
                continue;
            const double xk = Series[k]->XValues.Values[size_t(next[k])];
            if (!any || xk < x || (std::isnan(x) && !std::isnan(xk))) {
                x = xk;
                any = true;
            }
        }
        if (!any)
            break;
        // The day and the time of day as the date-time writer splits them.
        double day = std::trunc(x);
        int64_t ms = std::llround(std::fabs(x - day) * 86400000.0);
        if (ms >= 86400000) {
            ms -= 86400000;
            day += x < 0 ? -1 : 1;
        }
        if (!(day == lastDay)) {
            lastDay = day;
            dayText = Win1252Encode(FormatDateTimeWith(fs.ShortDateFormat, day, fs));
        }
        out += dayText;
        if (ms != 0) {  // midnight is written as the date alone
            out += ' ';
            out += Win1252Encode(FormatDateTimeWith(fs.LongTimeFormat, x, fs));
        }
        out += sep;
        bool took = false;
        for (size_t k = 0; k < Series.size(); ++k) {
            const TChartSeries& s = *Series[k];
            const int j = next[k];
            if (j < s.Count() && (s.XValues.Values[size_t(j)] == x ||
                                  (std::isnan(x) && std::isnan(s.XValues.Values[size_t(j)])))) {
                out += HeatLogNumber(s.YValues.Values[size_t(j)]).toLatin1();
                ++next[k];
                ++written;
                took = true;
            }
            out += sep;
        }
        out += "\r\n";
        if (!took)
            break;
    }
    return out;
}

// ---- the frame ----------------------------------------------------------------------------------

namespace {

std::unique_ptr<TChartSeries> NewSeries(const QString& Title, TChartSeries::TKind Kind, TColor Color, bool Right)
{
    auto s = std::make_unique<TChartSeries>();
    s->Title = Title;
    s->Kind = Kind;
    s->Color = Color;
    s->RightAxis = Right;
    s->Pointer = psNothing;
    s->LineWidth = Kind == TChartSeries::skLine ? 2 : 1;
    s->Transparency = Kind == TChartSeries::skArea ? 61 : 0;
    s->XValues.DateTime = true;
    s->XValues.Order = loAscending;
    return s;
}

}  // namespace

TChartFrame::TChartFrame(TComponent* AOwner, QWidget* Parent) : QWidget(Parent), TComponent(AOwner)
{
    setProperty("IsFrame", true);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    Chart = new TFChart(this, this);
    Chart->SetName(QStringLiteral("Chart"));
    Chart->setObjectName(QStringLiteral("Chart"));
    Chart->ShowTitle = false;
    Chart->ShowLegend = false;
    Chart->setContextMenuPolicy(Qt::NoContextMenu);
    l->addWidget(Chart);
    srPT100 = Chart->AddSeries(NewSeries(QStringLiteral("PT100"), TChartSeries::skLine, clRed, false));
    // Every series, "Mat" too, is on the time axis: with only that one
    // showing points the axis still reads as times.
    srMat = Chart->AddSeries(NewSeries(QStringLiteral("Mat"), TChartSeries::skLine, clGreen, false));
    srPWM = Chart->AddSeries(NewSeries(QStringLiteral("PWM0"), TChartSeries::skArea, clYellow, true));
    srPWM1 = Chart->AddSeries(NewSeries(QStringLiteral("PWM1"), TChartSeries::skArea, RGBColor(255, 128, 0), true));
    srPWM1->Active = false;

    pmChart = new QMenu(this);
    pmChart->setObjectName(QStringLiteral("pmChart"));
    auto item = [this](const char* Name, const QString& Caption, void (TChartFrame::*Handler)()) {
        QAction* a = pmChart->addAction(Caption);
        a->setObjectName(QString::fromLatin1(Name));
        connect(a, &QAction::triggered, this, [this, Handler] { (this->*Handler)(); });
        return a;
    };
    mnClear = item("mnClear", QStringLiteral("Clear Data"), &TChartFrame::mnClearClick);
    SaveAsCSV1 = item("SaveAsCSV1", QStringLiteral("Save As CSV.."), &TChartFrame::SaveAsCSV1Click);
    CopyBitmap1 = item("CopyBitmap1", QStringLiteral("Copy Bitmap"), &TChartFrame::CopyBitmap1Click);
    CopyWMF1 = item("CopyWMF1", QStringLiteral("Copy WMF"), &TChartFrame::CopyWMF1Click);
}

TChartFrame::~TChartFrame() = default;

void TChartFrame::AddPoint(TChartSeries* Series, double X, double Y)
{
    Series->AddXY(X, Y);
    Chart->update();
}

bool TChartFrame::SaveAsCSV(const QString& AFileName, bool DeleteIfExists)
{
    // The file is replaced as a whole either way; a new file is written
    // beside the old one and renamed over it.
    Q_UNUSED(DeleteIfExists);
    std::vector<const TChartSeries*> series;
    for (const auto& s : Chart->Series())
        series.push_back(s.get());
    if (WriteFileAtomic(AFileName, HeatLogText(series, QString(FormatSettings().ListSeparator))))
        return true;
    if (ProgramLog)
        ProgramLog->WriteLog(QString(KQConsts::SErrWritingFile()).replace(QStringLiteral("%s"), AFileName));
    return false;
}

QImage TChartFrame::ChartImage() { return Chart->grab().toImage(); }

void TChartFrame::contextMenuEvent(QContextMenuEvent* e) { pmChart->popup(e->globalPos()); }

void TChartFrame::mnClearClick()
{
    for (const auto& s : Chart->Series())
        s->Clear();
    Chart->update();
}

void TChartFrame::SaveAsCSV1Click()
{
    const QString folder = GetExeFolder();
    QString name = QDir(folder).filePath(QStringLiteral("Heating Data.csv"));
    if (!PromptForFileName(name, QStringLiteral("*.csv|*.csv"), QStringLiteral("csv"), QString(), folder, true))
        return;
    if (!SaveAsCSV(name, true))
        MessageDlg(QString(KQConsts::SErrWritingFile()).replace(QStringLiteral("%s"), name), mtError, mbOK);
}

void TChartFrame::CopyBitmap1Click() { SetClipboardImage(ChartImage()); }

// No metafile on this platform: the chart goes to the clipboard as a picture.
void TChartFrame::CopyWMF1Click() { SetClipboardImage(ChartImage()); }
