#pragma once
// TNumEdit: the single-line edit of one physical quantity ("  15 kV"). The
// value, its text and the limit rule are TNumEditCore's; this widget shows
// the text, commits it on Enter and on leaving the field, and on a touch
// screen opens the numeric keypad (TNumInputForm) on a click.
#include "controls/NumEditModel.h"
#include "platform/Component.h"
#include "platform/Properties.h"
#include "platform/gui/Forms.h"

#include <QLineEdit>

#include <functional>
#include <initializer_list>

class TNumEdit : public QLineEdit, public TComponent, public TLoadable, public TNumEditCore, public IStrProperties {
    Q_OBJECT
    Q_PROPERTY(double Value READ Value WRITE SetValue)
    Q_PROPERTY(bool WithUnit READ WithUnit WRITE SetWithUnit)
    Q_PROPERTY(QString UnitStr READ UnitStr WRITE SetUnitStr)
    Q_PROPERTY(QString LabelStr READ LabelStr WRITE SetLabelStr)
public:
    explicit TNumEdit(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    QString ClassName() const override { return QStringLiteral("TNumEdit"); }

    bool WithUnit() const { return NumFormat().WithUnit; }
    QString UnitStr() const { return NumFormat().UnitStr; }
    QString Text() const { return text(); }
    void SetText(const QString& T) { CommitText(T); }
    // The platform update, then the current text is committed.
    void Update();
    // The keypad hand-off (touch input, enabled), then OnClick.
    void Click();
    void EditExit();
    void EditKeyUp(int Key, Qt::KeyboardModifiers Shift);

    // The result of the last click: the keypad's, or mrOk without keypad.
    int ModalResult = mrOk;
    std::function<void()> OnExit;
    std::function<void(int& Key, Qt::KeyboardModifiers Shift)> OnKeyUp;
    std::function<void()> OnClick;

    QStringList StrPropertyNames() const override;
    bool GetStrProp(const QString& Name, QString& Value) const override;
    bool SetStrProp(const QString& Name, const QString& Value) override;

protected:
    QString ShownText() const override { return text(); }
    void ShowText(const QString& S) override { setText(S); }
    void ShowHintText(const QString& S) override { setToolTip(S); }
    bool ShowingAndFocused() const override { return isVisible() && hasFocus(); }
    bool RightJustified() const override { return alignment() & Qt::AlignRight; }
    bool Silent() const override { return Loading() || FCreating; }
    void focusOutEvent(QFocusEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    bool FCreating = true;
    bool FPressed = false;
};

// The one rule of every road that switches on or stores what numeric fields
// hold (a high voltage, a DC test, a service switch, a save): the fields'
// values are what they show. Each field's typed text not yet committed is
// committed first (TNumEditCore::TakeShown), in the given order. False at the
// first field whose text does not read, lies outside its limits or was not
// taken: the operator reads "<Act>." and the word in a box that never waits
// (the function keys, "HV OFF" among them, work on), and the road does not
// act. Keys that only switch off or stop never ask it.
bool TakeShownValues(std::initializer_list<TNumEdit*> Fields, const QString& Act);
// The same for every numeric field inside Scope.
bool TakeShownValues(const QWidget* Scope, const QString& Act);
// The act of a road that stores every field of a form: a field whose entry
// is refused shows its value again, and that value is what is stored.
inline const QString SStoredWithoutEntry = QStringLiteral("Stored without the entry");
