/*
 * Converts symbol-table entries and array descriptions to and from fixed-size file records, and
 * keeps the compiler's list of entries. Store and Load are a pair: both switch on the entry's
 * class and must use the same payload offsets, or files written by one are misread by the other.
 * Callbacks and array specs do not come back from a record, so a loaded entry has the defaults
 * there. The list owns its entries and is cut from the end, which removes the latest additions
 * first.
 */
#include "sequences/SeqSymbols.h"

#include "sequences/SeqBytes.h"

#include <cstring>

void TArraySpecs::Encode(uint8_t* Out) const
{
    std::memset(Out, 0, FileSize);
    for (int d = 0; d < MaxDims; ++d) {
        // Since d counts from 0, dimension 3 (d = 2) has its bounds at bytes 4 and 5. All ten
        // pairs are written whatever Dims is, ending at byte 19, just before Dims.
        PutU8(Out, 2 * d, Bounds[size_t(d)].Low);
        PutU8(Out, 2 * d + 1, Bounds[size_t(d)].High);
    }
    PutI32(Out, 20, Dims);
    PutI32(Out, 24, ElemSize);
}

TArraySpecs TArraySpecs::Decode(const uint8_t* In)
{
    TArraySpecs s;
    for (int d = 0; d < MaxDims; ++d) {
        s.Bounds[size_t(d)].Low = GetU8(In, 2 * d);
        s.Bounds[size_t(d)].High = GetU8(In, 2 * d + 1);
    }
    s.Dims = GetI32(In, 20);
    s.ElemSize = GetI32(In, 24);
    return s;
}

bool TArraySpecs::Valid() const
{
    if (Dims < 1 || Dims > MaxDims)
        return false;
    // Only the dimensions in use are checked; equal bounds are valid and give one element.
    for (int d = 0; d < Dims; ++d)
        if (Bounds[size_t(d)].Low > Bounds[size_t(d)].High)
            return false;
    return ElemSize == VarTypeSize(vtDouble) || ElemSize == VarTypeSize(vtInteger) ||
           ElemSize == VarTypeSize(vtBoolean) || ElemSize == VarTypeSize(vtString);
}

int64_t TArraySpecs::Elements() const
{
    int64_t n = 1;
    // Both bounds belong to the range: 0..9 by 1..3 gives 10 * 3 = 30 elements.
    for (int d = 0; d < Dims && d < MaxDims; ++d)
        n *= int64_t(Bounds[size_t(d)].High) - Bounds[size_t(d)].Low + 1;
    return n;
}

void TParseObj::Store(QByteArray& Out) const
{
    // Starts zeroed, so payload bytes that the class does not use are 0 in the file.
    uint8_t r[FileSize] = {};
    PutI32(r, 0, Name);
    PutU8(r, 4, uint8_t(obClass));
    uint8_t* p = r + 5;
    const auto slot = [](const TFuncRef& f) { return f ? 1 : 0; };
    switch (obClass) {
    case ObjectClass::RWVars:
        PutU8(p, 0, uint8_t(rwVarType));
        PutI32(p, 4, slot(rwSetfunc));
        PutI32(p, 8, slot(rwGetFunc));
        break;
    case ObjectClass::RVars:
        PutU8(p, 0, uint8_t(rVarType));
        PutI32(p, 4, slot(rGetFunc));
        break;
    case ObjectClass::FarProcCall:
    case ObjectClass::FarFuncCall:
    case ObjectClass::LocProcCall:
    case ObjectClass::LocFuncCall:
        PutI32(p, 0, slot(Exec));
        PutShortString(p, 4, parStr, MaxParameters);
        PutU8(p, 25, uint8_t(fVarType));
        PutI32(p, 28, fVarAdr);
        PutI32(p, 32, fVarSize);
        PutI32(p, 36, lJmpAdr);
        break;
    case ObjectClass::VarObject:
    case ObjectClass::LocVarObj:
    case ObjectClass::LocConstObj:
        PutI32(p, 0, varId);
        PutI32(p, 4, vAdr);
        PutI32(p, 8, vSize);
        PutI32(p, 12, 0);
        PutI32(p, 16, arType);
        break;
    case ObjectClass::RConst:
        PutF64(p, 0, rc);
        break;
    case ObjectClass::IConst:
        PutI32(p, 0, ic);
        break;
    case ObjectClass::BConst:
        PutU8(p, 0, bc ? 1 : 0);
        break;
    case ObjectClass::SConst:
        PutShortString(p, 0, sc, MaxConstStringLength);
        break;
    }
    Out.append(reinterpret_cast<const char*>(r), FileSize);
}

bool TParseObj::Load(const uint8_t* In)
{
    const uint8_t cls = GetU8(In, 4);
    // Checked before anything is assigned, so a refused record leaves the entry unchanged.
    // LocConstObj is 12; a class byte of 13 is refused.
    if (cls > uint8_t(ObjectClass::LocConstObj))
        return false;
    *this = TParseObj();
    Name = GetI32(In, 0);
    obClass = ObjectClass(cls);
    const uint8_t* p = In + 5;
    switch (obClass) {
    case ObjectClass::RWVars:
        // The cast restores the sign: a stored 255 becomes -1, which is vtNone.
        rwVarType = int8_t(GetU8(p, 0));
        break;
    case ObjectClass::RVars:
        rVarType = int8_t(GetU8(p, 0));
        break;
    case ObjectClass::FarProcCall:
    case ObjectClass::FarFuncCall:
    case ObjectClass::LocProcCall:
    case ObjectClass::LocFuncCall:
        parStr = GetShortString(p, 4, MaxParameters);
        fVarType = int8_t(GetU8(p, 25));
        fVarAdr = GetI32(p, 28);
        fVarSize = GetI32(p, 32);
        lJmpAdr = GetI32(p, 36);
        break;
    case ObjectClass::VarObject:
    case ObjectClass::LocVarObj:
    case ObjectClass::LocConstObj:
        varId = GetI32(p, 0);
        vAdr = GetI32(p, 4);
        vSize = GetI32(p, 8);
        arType = GetI32(p, 16);
        break;
    case ObjectClass::RConst:
        rc = GetF64(p, 0);
        break;
    case ObjectClass::IConst:
        ic = GetI32(p, 0);
        break;
    case ObjectClass::BConst:
        bc = GetU8(p, 0) != 0;
        break;
    case ObjectClass::SConst:
        sc = GetShortString(p, 0, MaxConstStringLength);
        break;
    }
    return true;
}

TParseObj* TObjList::Add(const TParseObj& Entry)
{
    // Each entry has its own allocation, so growth of the vector does not move it and the returned
    // pointer holds until the entry is deleted.
    FItems.push_back(std::make_unique<TParseObj>(Entry));
    return FItems.back().get();
}

void TObjList::DeleteFrom(int Index)
{
    if (Index < 0)
        Index = 0;
    // An index at or behind the end deletes nothing; a negative one was raised to 0 and empties
    // the list.
    if (size_t(Index) < FItems.size())
        FItems.resize(size_t(Index));
}
