#include "tests/fuzz/FuzzSupport.h"

#include "platform/FormatSettings.h"

#include <QCoreApplication>

extern "C" {
// Undefined behaviour reports its stack; leaks of Qt's one-time globals are
// not findings, the targets' own objects are checked by ASan all the same.
const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
}

[[gnu::weak]] void FuzzSetUp() {}

void FuzzFail(const char* File, int Line, const char* Cond, const QString& Detail)
{
    std::fprintf(stderr, "\n==FUZZ== property failed at %s:%d: %s\n==FUZZ== %s\n", File, Line, Cond,
                 Detail.toUtf8().constData());
    std::fflush(stderr);
    std::abort();
}

QString FuzzQuote(const QString& Text)
{
    QString r = QStringLiteral("'");
    for (const QChar c : Text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || (c.unicode() >= 0x80 && c.unicode() < 0xA0))
            r += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            r += c;
    }
    return r + QLatin1Char('\'');
}

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    qputenv("QT_NO_GLIB", "1");
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    SetNumericLocaleC();
    ResetFormatSettings();
    FuzzSetUp();
    return 0;
}
