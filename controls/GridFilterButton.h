#pragma once
// The state of a column filter button of the string grid: the lines of its
// states ("\"caption\",image" as the panel buttons keep them; line 0 is the
// column header, lines 1.. the values offered), the selection marks of the
// states, the state shown and the caption. The grid works on this state
// without widgets; the painted grid shows each button over its header cell
// and lets the operator mark values in a popup list.
//
// Caption: the caption of state 0 while state 0 is marked or nothing is;
// fsSingle: the caption of the state shown; fsMulti: the captions of the
// marked values joined by ", ". A caption set explicitly stays until the
// state or the marks change.
#include "controls/ControlTypes.h"
#include "platform/Component.h"
#include "platform/Events.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class TGridFilterButton : public TComponent {
public:
    explicit TGridFilterButton(TComponent* AOwner = nullptr) : TComponent(AOwner) {}
    ~TGridFilterButton() override
    {
        if (OnFree)
            OnFree();
    }
    QString ClassName() const override { return QStringLiteral("TPanelButton"); }

    TSGSelection Selection = fsMulti;
    bool Popup = true;
    bool WordWrap = false;
    bool PopupOpen = false;  // the popup list is showing
    int StateMax = 0;

    const QStringList& CaptionItems() const { return FLines; }
    // Replaces the lines; the marks are renewed (all unmarked) when the
    // number of lines changes.
    void SetCaptionItems(const QStringList& Lines);
    int StateCount() const { return int(FLines.size()); }
    // Line lookup without regard to case.
    bool HasLine(const QString& Line) const;
    // The caption of a line: the text in its double quotes.
    QString CaptionOf(int Index) const;
    static QString LineCaption(const QString& Line);

    int State() const { return FState; }
    void SetState(int Value);
    bool GetSelected(int Index) const;
    void SetSelected(int Index, bool Value);
    // State 0 alone marked (no filter).
    void MarkNoFilter();

    QString Caption() const { return FCaption; }
    void SetCaption(const QString& Value);

    // The operator closed or clicked the popup: the grid applies the filter.
    TNotifyEvent OnClick;
    void Click()
    {
        if (OnClick)
            OnClick(this);
    }
    // The painted button repaints.
    std::function<void()> OnViewChange;
    // The painted button lets go of this state before it is freed.
    std::function<void()> OnFree;

private:
    void UpdateCaption();
    void Changed()
    {
        if (OnViewChange)
            OnViewChange();
    }

    QStringList FLines;
    std::vector<bool> FSelected;
    int FState = 0;
    QString FCaption;
};
