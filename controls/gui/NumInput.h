#pragma once
// TNumInputForm: the modal on-screen keypad of the numeric edit (511 x 423,
// centred on the main window). The entry is TNumKeypadModel's; the form shows
// it, maps the keys and the hardware keyboard onto it, and refuses OK (and
// Enter) on a value outside the limits with a message.
//
// The keys are panel buttons (TNumKey); the keypad's texts are translated
// through the shared translation manager when there is one.
#include "controls/NumEditModel.h"
#include "controls/gui/PanelButton.h"
#include "platform/gui/Forms.h"

#include <functional>

class QLabel;
class QPlainTextEdit;
class QFrame;

// A key of the keypad: a panel button used as a plain push button, its
// caption in Arial of the given pixel size, bold when it marks the chosen
// prefix; the backspace key shows an arrow drawn by the program.
class TNumKey : public TPanelButton {
    Q_OBJECT
public:
    TNumKey(TComponent* AOwner, const QString& Caption, QWidget* Parent);
    void SetBold(bool B);
    bool Bold() const { return font().bold(); }
    void SetFontPx(int Px);
    bool BackspaceGlyph = false;
    int Tag = -1;
    void DrawItem(TCanvas& Canvas, bool IsDown, bool HasFocus) override;
    // The key's action on mouse down (digits, decimal and prefix keys).
    std::function<void()> OnKeyDown;
    // The key's action on click.
    std::function<void()> OnKeyClick;
};

class TNumInputForm : public TForm, public TNumKeypadModel {
    Q_OBJECT
public:
    explicit TNumInputForm(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    QString ClassName() const override { return QStringLiteral("TNumInputForm"); }

    void SetParams(double AValue, const QString& AUnit, bool AWithUnit, const QString& ALabel, int NumLen,
                   int FracLen, bool FixedLen, double SIFactor, bool KillZeros);
    void SetMin(double V);
    void SetMax(double V);
    void ShowValue();
    void SetHintText(const QString& S);

    // The keys by caption ("7", "Clear", "OK" …), the prefix keys by tag.
    TNumKey* Key(const QString& Caption) const;
    TNumKey* PrefixKeyButton(int Tag) const { return FPrefix[Tag]; }
    QPlainTextEdit* Display() const { return edMemo; }
    QFrame* HelpPanel() const { return pnHelp; }
    QString HelpLabelText() const;

protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    TNumKey* AddKey(const QString& Caption, int X, int Y, int FontPx);
    void RefreshKeys();
    void RefreshHelp();
    void OkClick();
    void DoPaste();
    void DoCopy();

    QPlainTextEdit* edMemo = nullptr;
    QFrame* pnHelp = nullptr;
    QLabel* lbHelp = nullptr;
    TNumKey* FPrefix[8] = {};
    std::vector<TNumKey*> FKeys;
};
