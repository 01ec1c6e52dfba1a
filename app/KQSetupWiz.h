#pragma once
// TSetupWiz: the mandatory-field check of the setup page. While it is active
// the "DUT Info" tab counts as done only when "Serial No." and "Operator"
// hold text (blanks count as text), the page refuses to leave that tab while
// one of them is empty and lists what is missing in its hint memo, and the
// tab images, stars and "mandatory" labels show the progress. Every tab
// change the check judges marks the "Settings" tab done; so does entering
// the Cn value field.
//
// The page creates one wizard after its controls and owns it; the wizard
// reads and sets the page's controls directly. Main thread only.
#include <QImage>
#include <QString>

class QPlainTextEdit;
class TKQ6350SetupFrame;
class TTabSheet;

// The tab images of the page control: 0 "to do", 1 "done" (16 x 16).
QImage SetupWizTabImage(bool Done);

class TSetupWiz {
public:
    static inline const QString SMissingSerialNo = QStringLiteral("Please enter Value in Field 'Serial No.'");
    static inline const QString SMissingOperator = QStringLiteral("Please enter Value in Field 'Operator'");
    enum { imgToDo = 0, imgDone = 1 };

    // Keeps the page; the check starts active.
    explicit TSetupWiz(TKQ6350SetupFrame& Page);

    // "DUT Info" was complete at the last judged tab change; "Settings"
    // counts as done.
    bool bDUTDone = false;
    bool bSetDone = false;

    bool Active() const { return FActive; }
    // Shows or hides the three stars and the mandatory label; the labels of
    // the two mandatory fields are bold while active.
    void SetActive(bool Value);
    void Reset();
    bool IsDone(const TTabSheet* ActivePage) const;
    bool IsAllDone() const;
    // -1 while inactive, else imgDone or imgToDo.
    int GetTabImageIndex(const TTabSheet* ActivePage) const;
    // The "Settings" tab counts as done (other tabs: nothing).
    void SetDone(const TTabSheet* ActivePage);
    // Whether the tab being left (ActivePage) may be left; a refusal lists
    // the missing fields in Memo, shows it and gives it the focus.
    bool AllowNextPage(const TTabSheet* ActivePage, QPlainTextEdit* Memo);

private:
    TKQ6350SetupFrame& FPage;
    bool FActive = false;
};
