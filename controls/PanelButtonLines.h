#pragma once
// The state lines of the multi-state panel buttons and the layout of their
// state popup, without widgets.
//
// A state line is a double quote, the caption, a double quote, a comma and
// the image index, optionally a further comma and a flag ("N": the state is
// listed in the popup); blanks may stand after the commas. Malformed lines
// never fail: they read as the caption '' and the image -1.
#include <QPoint>
#include <QSize>
#include <QString>

#include <functional>
#include <stdexcept>
#include <vector>

struct TStateLine {
    QString Caption;
    int ImageIndex = -1;
    QString Flag;  // the third field, trimmed ('' when missing)
    bool Quoted = false;  // the line begins with a double quote
};
TStateLine ParseStateLine(const QString& Line);
// The line the button writes itself: "caption",n (Spaced: "caption", n).
QString MakeStateLine(const QString& Caption, int ImageIndex, bool Spaced = false);
// The conversion error of a line the face cannot show; Where names the
// button's class and property.
QString IllegalStateLineText(const QString& Line, const QString& Where = QStringLiteral("TPanelButton.CaptionItems"));

// An index outside a button's lines or marks.
class EStringListError : public std::out_of_range {
public:
    explicit EStringListError(int Index);
};

// The placement of the state popup below (or above) its button.
struct TPopupLayoutInput {
    QPoint BottomLeft;   // the button's bottom-left corner on the screen
    int ButtonWidth = 0, ButtonHeight = 0;
    int ElementWidth = 0, ElementHeight = 0;
    int Elements = 0;    // columns; 0 = derived from the screen
    int Min = 0, Max = 0;  // the listed states
    bool MenuButton = false;  // state 0 is the hidden title
    QSize Desktop;
};
struct TPopupLayout {
    bool Empty = true;        // nothing listed: the form stays as it is
    int Left = 0, Top = 0, Width = 0, Height = 0;  // Height: the client height
    int Rows = 0;             // R
    int PerColumn = 0;        // Q (only with Elements > 0)
    // Position of the element of state d; Visible false for a menu title.
    struct Element { bool Visible; int Left, Top; };
    Element ElementOf(int State) const;
    int Min = 0, Elements = 0, ElementWidth = 0, ElementHeight = 0;
    bool MenuButton = false;
};
TPopupLayout LayoutStatePopup(const TPopupLayoutInput& In);

// The caption of a button in the multiple-selection mode: state 0's caption
// when it is selected, else the selected states' captions joined by ", ",
// "[..]" when none is.
QString MultiSelectionCaption(const std::vector<bool>& Selected, int StateCount,
                              const std::function<QString(int)>& CaptionOf);
