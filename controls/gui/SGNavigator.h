#pragma once
// TSGNavigator: a bar of 18 speed buttons bound to one TFStringGrid: row
// steps, insert and delete, load and save, copy and paste, columns, fixed
// rows and columns, fitted widths and the column chooser. The buttons share
// the bar's width evenly, are enabled from the grid's state, the row steps
// repeat while held (400 ms, then every 100 ms), and the bar can be worked
// with the arrow keys and Space.
//
// On a filtered grid the actions that change the table release the filter
// first; the row steps leave the filter (and the full table) alone.
#include "controls/gui/MQRVTnt.h"
#include "platform/gui/Forms.h"

#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>

enum TSGNavigateBtn {
    nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbLoad, nbSave, nbCopy, nbPaste,
    nbAddCol, nbDelCol, nbIncFixCol, nbDecFixCol, nbIncFixRow, nbDecFixRow, nbAdjustWidth, nbDefColums
};
constexpr int SGNavButtonCount = 18;
using TSGButtonSet = unsigned;  // bit i: button i
constexpr TSGButtonSet SGButton(TSGNavigateBtn b) { return 1u << b; }
constexpr TSGButtonSet SGButtonRange(TSGNavigateBtn from, TSGNavigateBtn to)
{
    TSGButtonSet s = 0;
    for (int i = from; i <= to; ++i)
        s |= 1u << i;
    return s;
}

class TSGNavigator;
using ENavClick = std::function<void(TSGNavigator* Sender, TSGNavigateBtn Button)>;

// The sizing rules as pure functions. MinimumSize: count (at least 1)
// buttons of at least MinBtn each; not aligned, W becomes a multiple of count.
void NavMinimumSize(int& W, int& H, int VisibleCount, QSize MinBtn, bool Aligned);
// The bounds of the 18 buttons in a bar of W x H: the leftover pixels are
// spread over the visible buttons; hidden ones lie just right of the bar.
// Not aligned, W becomes count x ButtonWidth.
std::array<QRect, SGNavButtonCount> NavFitButtons(int& W, int& H, TSGButtonSet Visible, QSize MinBtn,
                                                  bool Aligned, int& ButtonWidth);

enum TSGNavButtonStyleFlag : unsigned { nsAllowTimer = 1u << 0, nsFocusRect = 1u << 1 };

class TSGNavButton : public QWidget {
    Q_OBJECT
public:
    TSGNavButton(TSGNavigator* Navigator, TSGNavigateBtn Index);
    TSGNavigateBtn Index() const { return FIndex; }
    unsigned NavStyle = 0;
    bool Flat = false;
    bool Down() const { return FDown; }
    // One tick of the repeat timer: after the first the interval is 100 ms;
    // clicks while the button is held down.
    void RepeatTick();
    QTimer* RepeatTimer() const { return FTimer; }
    std::function<void(TSGNavButton*)> OnClick;
    std::function<void(TSGNavButton*)> OnMouseDown;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    TSGNavigator* FNavigator;
    TSGNavigateBtn FIndex;
    bool FDown = false;
    QTimer* FTimer = nullptr;
};

class TSGNavigator : public QWidget, public TComponent, public TLoadable {
    Q_OBJECT
public:
    explicit TSGNavigator(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    ~TSGNavigator() override;
    QString ClassName() const override { return QStringLiteral("TSGNavigator"); }

    TFStringGrid* DataSource() const { return FDataLink; }
    void SetDataSource(TFStringGrid* Grid);
    TSGButtonSet VisibleButtons() const { return FVisibleButtons; }
    void SetVisibleButtons(TSGButtonSet Value);
    bool Flat() const { return FFlat; }
    void SetFlat(bool Value);
    QStringList Hints() const { return FHints; }
    void SetHints(const QStringList& Value);
    bool ConfirmDelete = true;
    bool Aligned = false;  // the bar is aligned to its parent (keeps its width)
    ENavClick BeforeAction;
    ENavClick OnClick;

    TSGNavButton* Buttons(int Index) const { return FButtons[size_t(Index)]; }
    int ButtonWidth() const { return FButtonWidth; }
    TSGNavigateBtn FocusedButton() const { return FFocusedButton; }

    QSize sizeHint() const override { return {241, 25}; }
    virtual void BtnClick(TSGNavigateBtn Index);
    void DataChanged();
    void EditingChanged();
    void ActiveChanged();
    void ApplyHints();

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void Loaded() override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void changeEvent(QEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    friend class TSGNavButton;
    void CreateButtons();
    void Fit();
    void ButtonMouseDown(TSGNavButton* Button);
    void AddColumn();
    void DeleteColumn();
    void DeleteRows();

    TFStringGrid* FDataLink = nullptr;
    TSGButtonSet FVisibleButtons = SGButtonRange(nbFirst, nbDecFixRow);
    QStringList FHints;
    QStringList FDefHints;
    int FButtonWidth = 0;
    QSize FMinBtnSize{16, 16};
    TSGNavigateBtn FFocusedButton = nbFirst;
    bool FFlat = false;
    bool FFitting = false;
    std::array<TSGNavButton*, SGNavButtonCount> FButtons{};
};
