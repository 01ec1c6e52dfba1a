#pragma once
// Program-wide switches of the touch-screen control library. They live on the
// engine side because the global instrument state sets them on every settings
// broadcast; the controls read them. Any thread may read and write them.
#include <QString>

#include <atomic>
#include <mutex>

// A text read and written under its own lock.
class TLockedString {
public:
    explicit TLockedString(const QString& Value) : FValue(Value) {}
    TLockedString& operator=(const QString& Value)
    {
        std::lock_guard<std::mutex> lock(FLock);
        FValue = Value;
        return *this;
    }
    QString Get() const
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FValue;
    }
    operator QString() const { return Get(); }
    friend bool operator==(const TLockedString& A, const QString& B) { return A.Get() == B; }
    friend bool operator==(const QString& A, const TLockedString& B) { return A == B.Get(); }

private:
    mutable std::mutex FLock;
    QString FValue;
};

// A switch read and written atomically that reads like a plain bool (a copy
// is a plain snapshot of its value).
class TAtomicBool {
public:
    TAtomicBool(bool Value) : FValue(Value) {}
    TAtomicBool(const TAtomicBool& Other) : FValue(Other.load()) {}
    TAtomicBool& operator=(bool Value)
    {
        FValue.store(Value);
        return *this;
    }
    TAtomicBool& operator=(const TAtomicBool& Other)
    {
        FValue.store(Other.load());
        return *this;
    }
    operator bool() const { return FValue.load(); }
    bool load() const { return FValue.load(); }

private:
    std::atomic<bool> FValue;
};

// While true, a click on an enabled numeric or text edit opens its keypad.
extern TAtomicBool TouchScreenInput;
// While true, text edits offer their input history.
extern TAtomicBool UseInputLists;
// The settings-format file that holds the input histories of the text edits.
extern TLockedString InputListFile;
