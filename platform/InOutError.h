#pragma once
// The input/output error of file operations: a file that cannot be created,
// opened, written or read raises it with the file name and a reason.
#include <QString>

#include <stdexcept>

class EInOutError : public std::runtime_error {
public:
    explicit EInOutError(const QString& msg, int AErrorCode = 0)
        : std::runtime_error(msg.toStdString()), ErrorCode(AErrorCode)
    {
    }
    int ErrorCode;
};
