#pragma once
// TKQCatchValForm: the tuning assistance, a small always-on-top modal tool
// window with two roles:
//  - the accepted lock-in range of the test voltage (tolerances below and
//    above the set value, the level of the slow range, relative or absolute,
//    and whether U rms or U Pk/√2 is accepted), opened by the engine's
//    "Settings" action with the range shown;
//  - the weights of the odd harmonics 1 .. 15 in the U Pk/√2 reconstruction
//    (the engine's harmonic scales), opened from the signal-analysis window.
//
// One instance for the program, made on first use. Field changes act at once
// on the value holders and the engine's harmonic scales ("Cancel" undoes
// nothing); a harmonic bar reaches the scales when the fields are applied
// next (OK or another field change). Every close stores the settings:
// sections "CatchVoltage" ("MinLevel", "MaxLevel", "SlowLevel",
// "IsRelative", "ValueToAccept" as the integer text "0" or "1") and
// "CatchFrequency" (the same without "ValueToAccept"). The tracking display
// (pnSequence) is built but nothing shows it. Main thread only.
#include "platform/Component.h"
#include "platform/gui/Forms.h"

#include <array>

class QGroupBox;
class QLabel;
class QSlider;
class QWidget;
class TKQGlobal;
class TNumEdit;
class TPanelButton;

// The settings of one tuning indicator.
class TCatchValue : public TComponent {
public:
    explicit TCatchValue(TComponent* AOwner, const QString& AName) : TComponent(AOwner) { SetName(AName); }
    QString ClassName() const override { return QStringLiteral("TCatchValue"); }
    double DeltaMin = 0.005;  // below the set value (a fraction when relative)
    double DeltaMax = 0.005;  // above
    double FastLevel = 0.75;  // the "slow" range
    bool IsRelative = true;
};

constexpr int KQHarmonicScaleCount = 8;  // harmonics 1, 3, ..., 15
constexpr int KQHarmonicBarMax = 200;    // percent at the bar's top
// The bar position of a harmonic scale (1.0 = 100 %): the top means 200 %.
int KQHarmonicBarPosition(double Scale);
// The edit value (percent) a bar position stands for.
double KQHarmonicPercentOfBar(int Position);

class TKQCatchValForm : public TForm {
    Q_OBJECT
public:
    explicit TKQCatchValForm(TKQGlobal& Global, TComponent* AOwner = nullptr);
    ~TKQCatchValForm() override;
    QString ClassName() const override { return QStringLiteral("TKQCatchValForm"); }

    TCatchValue* CatchVoltage = nullptr;
    TCatchValue* CatchFrequency = nullptr;
    int ValueToAccept = 0;  // 0 U rms, 1 U Pk/√2
    bool IsLoading = false;

    // ---- sections and controls ----
    QWidget* pnSequence = nullptr;      // the tracking display (never shown)
    QGroupBox* gbGreenArea = nullptr;   // " Accepted lock-in range "
    QGroupBox* gbHarmScaling = nullptr; // "U Pk/√2 Harmonics Scaling"
    QWidget* pnOkCancel = nullptr;
    TPanelButton* pnValueToAccept = nullptr;
    TNumEdit* edMinLevel = nullptr;
    TNumEdit* edMaxLevel = nullptr;
    TNumEdit* edSlowLevel = nullptr;
    TPanelButton* bnIsRelative = nullptr;
    std::array<QSlider*, KQHarmonicScaleCount> TrackBarAr{};
    std::array<TNumEdit*, KQHarmonicScaleCount> ScaleEditAr{};
    TPanelButton* bnOK = nullptr;
    TPanelButton* bnCancel = nullptr;

    // ---- operations ----
    void ShowHarmonicsSettings(bool ShowAccept);
    void SetValueToAccept(int Value) { ValueToAccept = Value; }
    void LoadSettings();
    void StoreSettings();
    // The fields from the value holders and the scales, and back.
    void FillFields();
    void ApplyFields();
    // Client height := the heights of the visible sections; the window kept
    // on the screen.
    void FitHeight();
    // The remembered height of a section (its design height + 1).
    int SectionHeight(const QWidget* Section) const;

    // ---- handlers ----
    void LevelChange();  // edMinLevel, edMaxLevel, edSlowLevel, pnValueToAccept
    void bnIsRelativeClick();
    void HarmonicEditChange(int Index);
    void HarmonicBarChange(int Index);
    void bnOKClick();
    void bnCancelClick();
    // The window's context help (topic 14).
    void ContextHelp();

protected:
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void done(int Result) override;

private:
    void CreateComponents();
    void PlaceSections();
    TKQGlobal& FGlobal;
    std::array<int, 4> FHeights{};  // pnSequence, gbGreenArea, gbHarmScaling, pnOkCancel
};

// The program's one tuning assistance (made on first use, owner the
// application); nullptr before.
TKQCatchValForm* KQCatchValFormIfAny();
TKQCatchValForm* KQCatchValForm(TKQGlobal& Global);
void FreeKQCatchValForm();

// The service windows reached from elsewhere: the engine's "Settings" action
// (the accepted range) and the signal-analysis window's "Simulate AC Signal"
// and "Settings" buttons. InstallKQServiceWindows connects them;
// FreeKQServiceWindows disconnects them and frees both windows.
void InstallKQServiceWindows(TKQGlobal& Global);
void FreeKQServiceWindows(TKQGlobal& Global);
