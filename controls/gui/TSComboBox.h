#pragma once
// TTSComboBox: the combo box of the touch screen, a sunken panel holding a
// borderless edit and a drop button (TPanelButton). Its list (TFrListBox) is
// made at each opening on the active form, one line per item at the height
// of the whole combo, so that items are large enough to be touched; it opens
// upwards when it would pass the bottom of the form from its lower half. On
// a touch screen a click on the edit of an editable combo opens the text
// keyboard; a DropDownList combo opens its list instead. Main thread only.
#include "platform/Component.h"
#include "platform/Events.h"

#include <QFrame>
#include <QListWidget>
#include <QPointer>
#include <QStringList>

class QLineEdit;
class TPanelButton;
class TTSComboBox;

// The open list: it takes itself off its form when it loses the focus.
class TFrListBox : public QListWidget, public TComponent {
    Q_OBJECT
public:
    TFrListBox(TTSComboBox* ACombo, QWidget* Parent);
    QString ClassName() const override { return QStringLiteral("TFrListBox"); }

protected:
    void focusOutEvent(QFocusEvent* e) override;

private:
    TTSComboBox* FCombo;
};

class TTSComboBox : public QFrame, public TComponent {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
public:
    explicit TTSComboBox(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TTSComboBox() override;
    QString ClassName() const override { return QStringLiteral("TTSComboBox"); }

    const QStringList& Items() const { return FItems; }
    void SetItems(const QStringList& Value) { FItems = Value; }
    int ItemIndex() const { return FItemIndex; }
    // An index outside the items gives -1 and an empty edit; no OnChange.
    void SetItemIndex(int Value);
    QString Caption() const;
    void SetCaption(const QString& Value);
    QString Hint() const { return toolTip(); }
    void SetHint(const QString& Value) { setToolTip(Value); }
    bool DropDownList = false;
    bool DroppedDown() const { return FDroppedDown; }
    // True toggles the list, False closes it.
    void SetDroppedDown(bool Value);
    int BevelWidth() const { return lineWidth(); }

    TNotifyEvent OnChange;
    TNotifyEvent OnClick;

    void ArrangeControls();
    void ComboClick(TComponent* Sender);
    void DropDownClick(TComponent* Sender);
    void CloseUp(TComponent* Sender);
    // P from the coordinates of the combo's parent to Form's client coordinates.
    QPoint ParentToFormPoint(QPoint P, QWidget* Form) const;

    QLineEdit* Edit() const { return FEdit; }
    TPanelButton* Button() const { return FButton; }
    TFrListBox* ListBox() const { return FListBox; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    friend class TFrListBox;
    void ListGone();

    QLineEdit* FEdit = nullptr;
    TPanelButton* FButton = nullptr;
    QPointer<TFrListBox> FListBox;
    QStringList FItems;
    int FItemIndex = -1;
    bool FDroppedDown = false;
    bool FPressed = false;
};
