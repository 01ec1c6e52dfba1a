/*
 * Searches and prints the list by iVal, so an item made from a Boolean takes part as 1 or 0.
 */
#include "controls/DataList.h"

TDataObject* TDataList::IsInList(int AInt) const
{
    for (const auto& item : FItems)
        if (item->iVal() == AInt)
            return item.get();
    return nullptr;
}

QString TDataList::AsText() const
{
    QString out;
    for (const auto& item : FItems)
        out += QString::number(item->iVal()) + QLatin1Char(',');
    return out;
}
