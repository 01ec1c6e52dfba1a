// The tuning assistance (see the header).
#include "service/KQCatchValueForms.h"

#include "controls/gui/NumEdit.h"
#include "controls/gui/PanelButton.h"
#include "core/gui/HtmlHlp.h"
#include "engine/KQ63xxGlobals.h"
#include "engine/KQFolders.h"
#include "platform/IniFile.h"
#include "platform/gui/Screen.h"
#include "service/KQServiceControls.h"
#include "service/KQSimulations.h"
#include "views/KQSignalAnalysisView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace {

// Section and key names are the contract with settings files already on disk. Reading and writing
// must use the same section for a value, or its stored settings are not found again.
const QString SectionCatchVoltage = QStringLiteral("CatchVoltage");
const QString SectionCatchFrequency = QStringLiteral("CatchFrequency");
const QString CatchCaption = QStringLiteral("Tuning Assistance for Test Voltage(Un calc.)");
// The help viewer's "context" command and the form's help topic.
constexpr unsigned CatchHelpContextCommand = 15;
constexpr int CatchHelpTopic = 14;
// Design heights of the sections and the form's width.
constexpr int CatchFormWidth = 460;
constexpr int CatchSequenceHeight = 96;
constexpr int CatchGreenAreaHeight = 124;
constexpr int CatchHarmScalingHeight = 206;
constexpr int CatchOkCancelHeight = 44;
// The harmonics in the order of the bars.
constexpr int CatchHarmonicOrders[KQHarmonicScaleCount] = {1, 3, 5, 7, 9, 11, 13, 15};

// Set by KQCatchValForm on first use and cleared by the form's destructor, so it does not dangle
// when something other than FreeKQCatchValForm deletes the form.
TKQCatchValForm* gCatchValForm = nullptr;

// Edits start at 0; FillFields puts the real values in before the form is shown. One fixed decimal
// is needed because the default tolerance of 0.005 appears as 0.5 %.
TNumEdit* CatchEdit(TKQCatchValForm* Form, QWidget* Parent, const QString& Name, const QString& Label,
                    const QString& Unit, double Max, QRect Geometry)
{
    TServiceEditLook look;
    look.FracLen = 1;
    look.KillZeros = false;
    look.FixedLen = true;
    auto* e = NewServiceEdit(Form, Parent, Name, Label, Unit, look, 0, Max, 0);
    e->setGeometry(Geometry);
    return e;
}

// The position of a text in States is the number State() returns for it, so the order of the list
// carries meaning. For pnValueToAccept, 0 is U rms and 1 is U Pk/√2, the numbers ValueToAccept
// holds; for bnIsRelative, 0 is "%" and means relative.
TPanelButton* CatchButton(TKQCatchValForm* Form, QWidget* Parent, const QString& Name, const QStringList& States,
                          QRect Geometry)
{
    auto* b = NewServiceButton(Form, Parent, Name, ServiceStateLines(States));
    b->setGeometry(Geometry);
    return b;
}

QLabel* CatchLabel(QWidget* Parent, const QString& Text, QRect Geometry, Qt::Alignment Align = Qt::AlignLeft)
{
    auto* l = new QLabel(Text, Parent);
    l->setGeometry(Geometry);
    l->setAlignment(Align | Qt::AlignVCenter);
    return l;
}

// The current content of V serves as the default, so a missing key leaves its field as it was. The
// key "SlowLevel" fills FastLevel; WriteCatchValue uses the same pairing, and changing one side
// alone would break the round trip.
void ReadCatchValue(const TIniFile& Ini, const QString& Section, TCatchValue& V)
{
    V.DeltaMin = Ini.ReadFloat(Section, QStringLiteral("MinLevel"), V.DeltaMin);
    V.DeltaMax = Ini.ReadFloat(Section, QStringLiteral("MaxLevel"), V.DeltaMax);
    V.FastLevel = Ini.ReadFloat(Section, QStringLiteral("SlowLevel"), V.FastLevel);
    V.IsRelative = Ini.ReadBool(Section, QStringLiteral("IsRelative"), V.IsRelative);
}

void WriteCatchValue(TIniFile& Ini, const QString& Section, const TCatchValue& V)
{
    Ini.WriteFloat(Section, QStringLiteral("MinLevel"), V.DeltaMin);
    Ini.WriteFloat(Section, QStringLiteral("MaxLevel"), V.DeltaMax);
    Ini.WriteFloat(Section, QStringLiteral("SlowLevel"), V.FastLevel);
    Ini.WriteBool(Section, QStringLiteral("IsRelative"), V.IsRelative);
}

}  // namespace

int KQHarmonicBarPosition(double Scale)
{
    const double p = (2 - Scale) * 100;
    // A NaN would pass through clamp and make the cast to int undefined. A scale that is not
    // finite gets the middle position 100, which stands for 100 %.
    if (!std::isfinite(p))
        return KQHarmonicBarMax / 2;
    return int(std::nearbyint(std::clamp(p, 0.0, double(KQHarmonicBarMax))));
}

double KQHarmonicPercentOfBar(int Position) { return double(KQHarmonicBarMax - Position); }

// ---------------------------------------------------------------------------
// Creation

TKQCatchValForm::TKQCatchValForm(TKQGlobal& Global, TComponent* AOwner) : TForm(AOwner), FGlobal(Global)
{
    SetName(QStringLiteral("KQCatchValForm"));
    setObjectName(QStringLiteral("KQCatchValForm"));
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowContextHelpButtonHint);
    SetCaption(CatchCaption);
    CatchVoltage = new TCatchValue(this, QStringLiteral("CatchVoltage"));
    CatchFrequency = new TCatchValue(this, QStringLiteral("CatchFrequency"));
    CreateComponents();
    // Each section's design height + 1.
    FHeights = {CatchSequenceHeight + 1, CatchGreenAreaHeight + 1, CatchHarmScalingHeight + 1,
                CatchOkCancelHeight + 1};
    pnSequence->show();
    // Loading comes last and touches the value holders and ValueToAccept, not the controls; these
    // get the values from FillFields when the form is shown.
    LoadSettings();
}

TKQCatchValForm::~TKQCatchValForm()
{
    if (gCatchValForm == this)
        gCatchValForm = nullptr;
}

// Builds the four sections as separate widgets with geometry relative to their own corner;
// PlaceSections later stacks those in use. Handlers are attached at the end, except those of the
// harmonic bars and edits, which FillFields attaches.
void TKQCatchValForm::CreateComponents()
{
    // The tracking display: two indicators and "Record" (nothing shows it).
    pnSequence = new QWidget(this);
    pnSequence->setObjectName(QStringLiteral("pnSequence"));
    pnSequence->resize(CatchFormWidth, CatchSequenceHeight);
    CatchLabel(pnSequence, QStringLiteral("Voltage"), QRect(10, 8, 200, 22));
    CatchLabel(pnSequence, QStringLiteral("Frequency"), QRect(10, 36, 200, 22));
    auto* record = CatchButton(this, pnSequence, QStringLiteral("bnRecord"), {QStringLiteral("Record")},
                               QRect(300, 50, 100, 36));
    record->setEnabled(false);

    // The accepted lock-in range.
    gbGreenArea = new QGroupBox(QStringLiteral(" Accepted lock-in range "), this);
    gbGreenArea->setObjectName(QStringLiteral("gbGreenArea"));
    gbGreenArea->resize(CatchFormWidth - 8, CatchGreenAreaHeight);
    pnValueToAccept = CatchButton(this, gbGreenArea, QStringLiteral("pnValueToAccept"),
                                  {QStringLiteral("U rms"), QStringLiteral("U Pk/\u221A2")}, QRect(300, 24, 140, 36));
    CatchLabel(gbGreenArea, QStringLiteral("Neg. Tolerance  - "), QRect(10, 22, 130, 24));
    edMinLevel = CatchEdit(this, gbGreenArea, QStringLiteral("edMinLevel"), QStringLiteral("Neg. Tolerance  - "),
                           QStringLiteral("%"), 100, QRect(140, 22, 110, 24));
    CatchLabel(gbGreenArea, QStringLiteral("Pos. Tolerance + "), QRect(10, 54, 130, 24));
    edMaxLevel = CatchEdit(this, gbGreenArea, QStringLiteral("edMaxLevel"), QStringLiteral("Pos. Tolerance + "),
                           QStringLiteral("%"), 100, QRect(140, 54, 110, 24));
    CatchLabel(gbGreenArea, QStringLiteral("\"Slow\" Range"), QRect(10, 86, 130, 24));
    edSlowLevel = CatchEdit(this, gbGreenArea, QStringLiteral("edSlowLevel"), QStringLiteral("\"Slow\" Range"),
                            QStringLiteral("%"), 100, QRect(140, 86, 110, 24));
    bnIsRelative = CatchButton(this, gbGreenArea, QStringLiteral("bnIsRelative"),
                               {QStringLiteral("%"), QStringLiteral("V")}, QRect(300, 72, 140, 36));

    // The harmonics scaling.
    gbHarmScaling = new QGroupBox(QStringLiteral("U Pk/\u221A2 Harmonics Scaling"), this);
    gbHarmScaling->setObjectName(QStringLiteral("gbHarmScaling"));
    gbHarmScaling->resize(CatchFormWidth - 8, CatchHarmScalingHeight);
    // Integer division: (460 - 24) / 8 = 54. The last column starts at 8 + 7 * 54 = 386 and ends
    // at 440, inside the group's width of 452.
    const int column = (CatchFormWidth - 24) / KQHarmonicScaleCount;
    for (int i = 0; i < KQHarmonicScaleCount; ++i) {
        const int left = 8 + i * column;
        auto* bar = new QSlider(Qt::Vertical, gbHarmScaling);
        bar->setObjectName(QStringLiteral("TrackBar%1").arg(i + 1));
        bar->setProperty("Tag", i);
        bar->setInvertedAppearance(true);  // position 0 at the top
        // Since a lower position means a higher percentage, upward keys and the wheel must lower
        // the position; inverted controls make "up" raise the percentage.
        bar->setInvertedControls(true);
        bar->setTickPosition(QSlider::TicksRight);
        bar->setRange(0, KQHarmonicBarMax);
        bar->setTickInterval(10);
        bar->setGeometry(left + (column - 30) / 2, 22, 30, 120);
        TrackBarAr[size_t(i)] = bar;
        auto* edit = CatchEdit(this, gbHarmScaling, QStringLiteral("ScaleEdit%1").arg(i + 1),
                               QStringLiteral("%1th").arg(CatchHarmonicOrders[i]), QStringLiteral("%"),
                               KQHarmonicBarMax, QRect(left, 146, column - 2, 24));
        edit->SetFracLen(0);
        edit->Tag = i;
        ScaleEditAr[size_t(i)] = edit;
        CatchLabel(gbHarmScaling, QStringLiteral("%1th").arg(CatchHarmonicOrders[i]),
                   QRect(left, 174, column - 2, 20), Qt::AlignHCenter);
    }

    // OK and Cancel.
    pnOkCancel = new QWidget(this);
    pnOkCancel->setObjectName(QStringLiteral("pnOkCancel"));
    pnOkCancel->resize(CatchFormWidth, CatchOkCancelHeight);
    bnOK = CatchButton(this, pnOkCancel, QStringLiteral("bnOK"), {QStringLiteral("OK")}, QRect(230, 4, 100, 36));
    bnCancel = CatchButton(this, pnOkCancel, QStringLiteral("bnCancel"), {QStringLiteral("Cancel")},
                           QRect(340, 4, 100, 36));

    // Events.
    for (TNumEdit* e : {edMinLevel, edMaxLevel, edSlowLevel})
        e->OnChange = [this] { LevelChange(); };
    pnValueToAccept->OnClick = [this](TComponent*) { LevelChange(); };
    bnIsRelative->OnClick = [this](TComponent*) { bnIsRelativeClick(); };
    bnOK->OnClick = [this](TComponent*) { bnOKClick(); };
    bnCancel->OnClick = [this](TComponent*) { bnCancelClick(); };
    setFixedWidth(CatchFormWidth);
}

// ---------------------------------------------------------------------------
// Showing

int TKQCatchValForm::SectionHeight(const QWidget* Section) const
{
    if (Section == pnSequence)
        return FHeights[0];
    if (Section == gbGreenArea)
        return FHeights[1];
    if (Section == gbHarmScaling)
        return FHeights[2];
    if (Section == pnOkCancel)
        return FHeights[3];
    return 0;
}

void TKQCatchValForm::PlaceSections()
{
    int top = 0;
    for (QWidget* s : {pnSequence, static_cast<QWidget*>(gbGreenArea), static_cast<QWidget*>(gbHarmScaling),
                       pnOkCancel}) {
        // isHidden tests the section's own flag. isVisible would be false for the sections as long
        // as the form itself is not on screen, and the layout done before ShowModal would come out
        // empty.
        if (s->isHidden())
            continue;
        s->move(s == gbGreenArea || s == gbHarmScaling ? 4 : 0, top);
        top += SectionHeight(s);
    }
}

void TKQCatchValForm::FitHeight()
{
    // Examples: the range with U rms needs 125 + 45 = 170, with U Pk/√2 125 + 207 + 45 = 377, and
    // the scaling alone 207 + 45 = 252.
    int h = 0;
    for (const QWidget* s : {pnSequence, static_cast<QWidget*>(gbGreenArea), static_cast<QWidget*>(gbHarmScaling),
                             pnOkCancel})
        if (!s->isHidden())
            h += SectionHeight(s);
    PlaceSections();
    setFixedHeight(h);
    const int screenHeight = ScreenSize().height();
    move(x(), std::max(0, std::min(y(), screenHeight - y())));
}

// ShowAccept selects the role. Fields and height are settled before ShowModal, which does not
// return until the form closes; meanwhile the handlers carry changes to the holders and the
// engine.
void TKQCatchValForm::ShowHarmonicsSettings(bool ShowAccept)
{
    // 1.
    pnSequence->hide();
    gbGreenArea->setVisible(ShowAccept);
    pnOkCancel->show();
    // FillFields runs ApplyFields, which shows or hides the harmonics group by ValueToAccept; the
    // visibility for this role must therefore be set after it.
    FillFields();
    // 2.
    if (ShowAccept) {
        gbHarmScaling->setVisible(ValueToAccept == 1);
        SetCaption(CatchCaption);
    } else {
        // In this role the group is shown whatever the accepted value is. A later ApplyFields
        // would still hide it for U rms, which is why the signal-analysis hook sets ValueToAccept
        // to 1 beforehand.
        gbHarmScaling->show();
        SetCaption(gbHarmScaling->title());
    }
    // 3.
    FitHeight();
    ShowModal();
}

// ---------------------------------------------------------------------------
// Fields

void TKQCatchValForm::FillFields()
{
    const bool wasLoading = IsLoading;
    IsLoading = true;
    // Every field first, then one apply: applying reads the choice of the
    // accepted value and the harmonic edits, so both must already show the
    // state (else the caller's choice and the engine's scales would be
    // overwritten by what the fields showed before).
    edSlowLevel->SetValue(CatchVoltage->FastLevel * 100);
    edMinLevel->SetValue(CatchVoltage->DeltaMin * 100);
    edMaxLevel->SetValue(CatchVoltage->DeltaMax * 100);
    bnIsRelative->SetState(CatchVoltage->IsRelative ? 0 : 1);
    pnValueToAccept->SetState(ValueToAccept);
    const std::array<double, 8> scales = FGlobal.HarmonicScales();
    for (int i = 0; i < KQHarmonicScaleCount; ++i) {
        QSlider* bar = TrackBarAr[size_t(i)];
        TNumEdit* edit = ScaleEditAr[size_t(i)];
        bar->setRange(0, KQHarmonicBarMax);
        bar->setTickInterval(10);
        bar->setValue(KQHarmonicBarPosition(scales[size_t(i)]));
        // A scale above 2.0 shows as 200 here, and the ApplyFields below then writes 2.0 back to
        // the engine.
        edit->SetValue(std::clamp(scales[size_t(i)] * 100, 0.0, double(KQHarmonicBarMax)));
        edit->OnChange = [this, i] { HarmonicEditChange(i); };
        // Without dropping the earlier connection, another one would be added at each fill and
        // HarmonicBarChange would run several times per move.
        disconnect(bar, &QSlider::valueChanged, this, nullptr);
        connect(bar, &QSlider::valueChanged, this, [this, i] { HarmonicBarChange(i); });
    }
    ApplyFields();
    FitHeight();
    IsLoading = wasLoading;
}

void TKQCatchValForm::ApplyFields()
{
    // The levels and scales as the fields show them (a unit change below
    // would put their values back over a typed text).
    TakeShownValues(this, SStoredWithoutEntry);
    TCatchValue& v = *CatchVoltage;
    v.FastLevel = edSlowLevel->Value() / 100;
    v.DeltaMin = edMinLevel->Value() / 100;
    v.DeltaMax = edMaxLevel->Value() / 100;
    v.IsRelative = bnIsRelative->State() == 0;
    const QString unit = v.IsRelative ? QStringLiteral("%") : QStringLiteral("V");
    const double max = v.IsRelative ? 100 : 100000;
    for (TNumEdit* e : {edMinLevel, edMaxLevel, edSlowLevel}) {
        e->SetUnitStr(unit);
        e->SetMax(max);
    }
    ValueToAccept = pnValueToAccept->State();
    gbHarmScaling->setVisible(ValueToAccept != 0);
    // The scales are read from the edits, not from the bars. This is where a bar move takes
    // effect, as HarmonicBarChange changes just the edit.
    std::array<double, 8> scales{};
    for (int i = 0; i < KQHarmonicScaleCount; ++i)
        scales[size_t(i)] = ScaleEditAr[size_t(i)]->Value() / 100;
    FGlobal.SetHarmonicScales(scales);
    FitHeight();
}

// ---------------------------------------------------------------------------
// Events

void TKQCatchValForm::LevelChange()
{
    // FillFields sets several edits in a row; without this guard the first of them would apply a
    // half-filled form.
    if (IsLoading)
        return;
    ApplyFields();
    if (isVisible())
        StoreSettings();
}

void TKQCatchValForm::bnIsRelativeClick() { ApplyFields(); }

// The typed percentage goes straight to the engine, then the bar follows. One entry is replaced in
// a copy of the scales, so the other seven stay as the engine has them.
void TKQCatchValForm::HarmonicEditChange(int Index)
{
    if (IsLoading || Index < 0 || Index >= KQHarmonicScaleCount)
        return;
    const double value = ScaleEditAr[size_t(Index)]->Value();
    std::array<double, 8> scales = FGlobal.HarmonicScales();
    scales[size_t(Index)] = value / 100;
    FGlobal.SetHarmonicScales(scales);
    // Moving the bar emits valueChanged; the flag stops HarmonicBarChange from writing the rounded
    // bar position back over the typed value.
    IsLoading = true;
    TrackBarAr[size_t(Index)]->setValue(KQHarmonicBarPosition(value / 100));
    IsLoading = false;
}

// The edit is set with the flag on, so HarmonicEditChange returns early and the engine's scale
// stays unchanged until ApplyFields reads the edit. Position 80, for example, puts 120 in the
// edit.
void TKQCatchValForm::HarmonicBarChange(int Index)
{
    if (IsLoading || Index < 0 || Index >= KQHarmonicScaleCount)
        return;
    IsLoading = true;
    ScaleEditAr[size_t(Index)]->SetValue(KQHarmonicPercentOfBar(TrackBarAr[size_t(Index)]->value()));
    IsLoading = false;
}

// close() already stores through closeEvent, with the values from before this last ApplyFields;
// the StoreSettings at the end writes the final ones.
void TKQCatchValForm::bnOKClick()
{
    SetModalResult(mrOk);
    close();
    ApplyFields();
    StoreSettings();
}

// No ApplyFields here, so a bar move that has not been applied is dropped, and the next FillFields
// sets the bar from the engine again. Levels applied earlier stay and are stored.
void TKQCatchValForm::bnCancelClick()
{
    SetModalResult(mrCancel);
    close();
    StoreSettings();
}

void TKQCatchValForm::ContextHelp()
{
    HtmlHelp(this, ApplicationHelpFile(), CatchHelpContextCommand, quintptr(HelpContextFor(CatchHelpTopic)));
}

void TKQCatchValForm::closeEvent(QCloseEvent* e)
{
    TForm::closeEvent(e);
    StoreSettings();
}

void TKQCatchValForm::done(int Result)
{
    // Escape and the dialog's own ends close without a close event.
    TForm::done(Result);
    StoreSettings();
}

void TKQCatchValForm::keyPressEvent(QKeyEvent* e)
{
    if (e->matches(QKeySequence::HelpContents)) {
        ContextHelp();
        e->accept();
        return;
    }
    TForm::keyPressEvent(e);
}

// ---------------------------------------------------------------------------
// Settings

void TKQCatchValForm::LoadSettings()
{
    if (KQWinCFGFileName.isEmpty())
        return;
    std::lock_guard<std::recursive_mutex> l(FGlobal.SettingsFile.Lock());
    const TIniFile ini(KQWinCFGFileName);
    ReadCatchValue(ini, SectionCatchVoltage, *CatchVoltage);
    const int accept = ini.ReadInteger(SectionCatchVoltage, QStringLiteral("ValueToAccept"), ValueToAccept);
    // The button has two states, so a stored number other than 1, such as 7, becomes 0 (U rms).
    ValueToAccept = accept == 1 ? 1 : 0;
    ReadCatchValue(ini, SectionCatchFrequency, *CatchFrequency);
}

void TKQCatchValForm::StoreSettings()
{
    // CatchFrequency has no controls in this form; it is written back as loaded, so its section
    // stays complete beside the voltage's.
    WriteServiceWindowSettings(FGlobal, [this](TIniFile& Ini) {
        WriteCatchValue(Ini, SectionCatchVoltage, *CatchVoltage);
        Ini.WriteInteger(SectionCatchVoltage, QStringLiteral("ValueToAccept"), ValueToAccept);
        WriteCatchValue(Ini, SectionCatchFrequency, *CatchFrequency);
    });
}

// ---------------------------------------------------------------------------
// The program's one form and the hooks

TKQCatchValForm* KQCatchValFormIfAny() { return gCatchValForm; }

// Global matters for the call that creates the form; later calls return the existing form, still
// bound to the first Global.
TKQCatchValForm* KQCatchValForm(TKQGlobal& Global)
{
    if (!gCatchValForm)
        gCatchValForm = new TKQCatchValForm(Global);
    return gCatchValForm;
}

void FreeKQCatchValForm()
{
    delete gCatchValForm;
    gCatchValForm = nullptr;
}

// The hooks keep a plain pointer to Global, so FreeKQServiceWindows has to run before Global goes
// away. The tuning form is created when a hook first needs it, not here.
void InstallKQServiceWindows(TKQGlobal& Global)
{
    TKQGlobal* g = &Global;
    Global.Seams.ShowTuningAssistance = [g] { KQCatchValForm(*g)->ShowHarmonicsSettings(true); };
    TKQSignalAnalysisServices& s = KQSignalAnalysisServices();
    s.ShowHarmonicsSettings = [g] {
        TKQCatchValForm* f = KQCatchValForm(*g);
        // Must precede the showing, since FillFields copies ValueToAccept into the button. The
        // choice stays in force after closing and is stored as 1.
        f->SetValueToAccept(1);
        f->ShowHarmonicsSettings(false);
    };
    s.ToggleSimulation = [g] { ToggleKQSimulation(*g); };
    s.SimulationSettingsChanged = [] {
        if (TKQSimulation* f = KQSimulationIfAny(); f && f->isVisible())
            f->DoSettingsChange();
    };
}

// Hooks are cleared before the forms are deleted, so that a late call through them cannot create a
// new form in between.
void FreeKQServiceWindows(TKQGlobal& Global)
{
    Global.Seams.ShowTuningAssistance = nullptr;
    KQSignalAnalysisServices() = {};
    FreeKQSimulation();
    FreeKQCatchValForm();
}
