#pragma once
// TDataObject holds one value, read as a Boolean (bVal) or an integer (iVal)
// from the same place; TDataList is a list of them. The string grid's row
// map uses iVal, the selection marks of the state buttons bVal.
#include <QString>
#include <memory>
#include <vector>

struct TData {
    bool bVal = false;
    int iVal = 0;
};

class TDataObject {
public:
    explicit TDataObject(bool ABool) { SetBVal(ABool); }
    explicit TDataObject(int AInt) { SetIVal(AInt); }
    bool bVal() const { return FData.iVal != 0; }
    int iVal() const { return FData.iVal; }
    // Both members share one place: writing one is what the other reads.
    void SetBVal(bool v) { FData.iVal = v ? 1 : 0; FData.bVal = v; }
    void SetIVal(int v) { FData.iVal = v; FData.bVal = v != 0; }

private:
    TData FData;
};

class TDataList {
public:
    int Count() const { return int(FItems.size()); }
    TDataObject* Items(int i) const { return FItems.at(size_t(i)).get(); }
    TDataObject* operator[](int i) const { return Items(i); }
    void Add(std::unique_ptr<TDataObject> item) { FItems.push_back(std::move(item)); }
    void Add(int AInt) { FItems.push_back(std::make_unique<TDataObject>(AInt)); }
    void Add(bool ABool) { FItems.push_back(std::make_unique<TDataObject>(ABool)); }
    void Delete(int i) { FItems.erase(FItems.begin() + i); }
    // The first item whose iVal equals AInt, nullptr when none.
    TDataObject* IsInList(int AInt) const;
    void Clear() { FItems.clear(); }
    // Each item's iVal in decimal, each followed by a comma.
    QString AsText() const;

private:
    std::vector<std::unique_ptr<TDataObject>> FItems;
};
