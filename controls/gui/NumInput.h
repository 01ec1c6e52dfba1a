#pragma once
// TNumInputForm: the modal on-screen keypad of the numeric edit (511 x 423,
// centred on the main window). The entry is TNumKeypadModel's; the form shows
// it, maps the keys and the hardware keyboard onto it, and refuses OK (and
// Enter) on a value outside the limits with a message.
//
// The keys are painted push buttons of this form (TNumKey): a raised panel
// with its caption, bold when it marks the chosen prefix; the backspace key
// shows a drawn arrow.
#include "controls/NumEditModel.h"
#include "platform/gui/Forms.h"

#include <QAbstractButton>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QFrame;

class TNumKey : public QAbstractButton {
    Q_OBJECT
public:
    TNumKey(const QString& Caption, QWidget* Parent);
    void SetBold(bool B);
    bool Bold() const { return FBold; }
    bool BackspaceGlyph = false;
    int Tag = -1;
    int FontPx = 13;
    std::function<void()> OnMouseDown;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    bool FBold = false;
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
