#pragma once
// The symbol table of the sequence compiler: one list of entries for the
// registered built-ins and every declared constant, variable, parameter,
// procedure and function, in order of registration and declaration.
//
// An entry's payload is kept in named fields; which of them mean something
// depends on the entry's class (see TParseObj). Store/Load give the 93-byte
// form of the definition file: Name (4), obClass (1) and the 88-byte payload
// laid out per class. Callback slots there are 4 bytes, written 1 when a
// callback is set and 0 otherwise; the array-specs slot is written 0.
#include "sequences/SeqTypes.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

enum class ObjectClass : uint8_t {
    RWVars,       // built-in read-write variable
    RVars,        // built-in read-only variable
    FarProcCall,  // built-in procedure
    FarFuncCall,  // built-in function
    RConst,       // DOUBLE constant
    IConst,       // INTEGER constant
    BConst,       // BOOLEAN constant
    SConst,       // STRING constant
    LocProcCall,  // procedure of the program
    LocFuncCall,  // function of the program
    VarObject,    // global variable
    LocVarObj,    // variable parameter (its frame slot holds a 4-byte data address)
    LocConstObj,  // local variable or value parameter (its frame slot holds the value)
};

// Bounds and element size of an array, 28 bytes in a file: for dimension d
// (1..10) the low bound at byte 2d-2 and the high bound at 2d-1 (unsigned
// bytes), Dims at 20, the element size at 24.
struct TArraySpecs {
    static constexpr int MaxDims = 10;
    static constexpr int FileSize = 28;
    struct TBound {
        uint8_t Low = 0;
        uint8_t High = 0;
        bool operator==(const TBound&) const = default;
    };
    std::array<TBound, MaxDims> Bounds{};  // dimension d at Bounds[d - 1]
    int32_t Dims = 0;
    int32_t ElemSize = 0;

    void Encode(uint8_t* Out) const;
    static TArraySpecs Decode(const uint8_t* In);
    // Dims in 1..10, every low bound at most its high bound, and an element
    // size of a DOUBLE, INTEGER, BOOLEAN or STRING.
    bool Valid() const;
    // Elements of the whole array (product of the extents).
    int64_t Elements() const;
    bool operator==(const TArraySpecs&) const = default;
};

// The length of a parameter string (one letter per parameter).
constexpr int MaxParameters = 20;
// A STRING constant keeps at most this many characters.
constexpr int MaxConstStringLength = 80;

struct TParseObj {
    static constexpr int PayloadSize = 88;
    static constexpr int FileSize = 93;

    int32_t Name = 0;  // identifier-buffer position of the name
    ObjectClass obClass = ObjectClass::RWVars;

    // RWVars: type code, setter (pops the value), getter (pushes it).
    int8_t rwVarType = vtNone;
    TFuncRef rwSetfunc;
    TFuncRef rwGetFunc;
    // RVars: type code and getter.
    int8_t rVarType = vtNone;
    TFuncRef rGetFunc;
    // FarProcCall, FarFuncCall, LocProcCall, LocFuncCall.
    TFuncRef Exec;          // the built-in's callback (none for the program's own)
    QByteArray parStr;      // parameter letters, at most 20
    int8_t fVarType = vtNone;  // result type of a function
    int32_t fVarAdr = 0;    // frame offset of a program function's result while its body is compiled
    int32_t fVarSize = 0;   // bytes of a program procedure's local variables
    int32_t lJmpAdr = 0;    // code address of a program procedure
    // VarObject, LocVarObj, LocConstObj.
    int32_t varId = vtNone;  // type code
    int32_t vAdr = 0;        // data address of a global, frame offset of a local or parameter
    int32_t vSize = 0;       // size of the value in bytes
    TArraySpecs ArSpecs;     // arrays only (varId = vtArray)
    int32_t arType = vtNone; // element type of an array
    // Constants.
    double rc = 0;
    int32_t ic = 0;
    bool bc = false;
    QByteArray sc;  // at most 80 characters

    // Appends the 93-byte file form.
    void Store(QByteArray& Out) const;
    // Reads the 93-byte file form (callbacks and array specs do not survive a
    // file); false for an unknown class.
    bool Load(const uint8_t* In);
};

// The owning list of entries; entries keep their address while they stay in
// the list.
class TObjList {
public:
    int Count() const { return int(FItems.size()); }
    TParseObj& operator[](int Index) { return *FItems[size_t(Index)]; }
    const TParseObj& operator[](int Index) const { return *FItems[size_t(Index)]; }
    TParseObj* Add(const TParseObj& Entry);
    // Deletes every entry from Index on.
    void DeleteFrom(int Index);
    void Clear() { FItems.clear(); }

private:
    std::vector<std::unique_ptr<TParseObj>> FItems;
};
