// The hexadecimal edit's text as its keypad reads it (controls/HexInputModel.h):
// the input is the text of the edit (UTF-8) and a value with its width.
//
// Properties: reading never fails; the value of a text the edit writes itself
// is the value it was written from; Backspace never removes the "0x" prefix
// and ends at "0x", whose value is 0.
// fuzz-libs: controls core platform
#include "tests/fuzz/FuzzSupport.h"

#include "controls/HexInputModel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > 4096)
        return 0;
    TFuzzInput in(Data, Size);
    const uint32_t v = in.U32();
    const int numLen = in.Byte() % 12;
    const QString text = QString::fromUtf8(in.Rest());
    (void)HexTextValue(text);
    const QString written = HexValueText(v, numLen);
    FUZZ_CHECK(HexTextValue(written) == v, written);
    FUZZ_CHECK(written.size() >= 2 + numLen, written);

    THexKeypadModel m;
    m.AssignVal(v, QStringLiteral("Value"), numLen);
    m.SetValueStr(QStringLiteral("0x") + text);
    for (qsizetype i = 0; i <= text.size(); ++i) {
        m.BackspaceKey();
        FUZZ_CHECK(m.ValueStr.startsWith(QStringLiteral("0x")), FuzzQuote(m.ValueStr));
    }
    FUZZ_CHECK(m.ValueStr == QStringLiteral("0x") && m.GetValue() == 0, FuzzQuote(m.ValueStr));
    return 0;
}
