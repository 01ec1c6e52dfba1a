#pragma once
// TItemSelector: the popup list of the result log's axis labels. A
// borderless stay-on-top window with one list (lbItems, 40-pixel rows) of
// the catalogue titles; each item carries its quantity (-1 for a blank
// separator). Tag tells the axis it edits (0 X, 1 Y). A click on a titled
// item reports it through OnChoose; losing the activation closes the window
// and records the tick count (CloseTime) so that the click on the axis label
// that closed it can be told apart. Main thread only.
#include "platform/gui/Forms.h"

#include <QListWidget>

#include <cstdint>
#include <functional>

class TItemSelector : public TForm {
    Q_OBJECT
public:
    static constexpr int ItemHeight = 40;

    explicit TItemSelector(TComponent* AOwner = nullptr, QWidget* Parent = nullptr);
    QString ClassName() const override { return QStringLiteral("TItemSelector"); }

    QListWidget* lbItems = nullptr;
    QObject* Frame = nullptr;  // the owning log frame
    uint32_t CloseTime = 0;    // tick count of the last close (0: never closed)

    // The list: Texts with their quantities (-1: a separator).
    void SetItems(const QStringList& Texts, const std::vector<int>& Quantities);
    int ItemQuantity(int Row) const;
    // Selects the first row carrying Quantity.
    void SelectQuantity(int Quantity);

    // A click on row Row: a titled item is reported and closes the window.
    void lbItemsClick(int Row);
    // Focus lost: CloseTime := now, closed.
    void DoDeactivate();
    // Closes and records CloseTime.
    void CloseSelector();

    std::function<void(TItemSelector* Sender, int Quantity, const QString& Text)> OnChoose;

protected:
    bool event(QEvent* e) override;
};
