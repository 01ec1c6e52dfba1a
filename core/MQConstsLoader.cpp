/*
 * Loads the shared texts in table order and refreshes the copies made from them, either directly
 * or through a registered receiver that takes over the job.
 */
#include "core/MQConstsLoader.h"

#include "core/LangManager.h"
#include "core/MQConsts.h"
#include "core/SIConversion.h"
#include "core/SIFormats.h"

namespace {

std::function<void(TLangManager*)>& Receiver()
{
    static std::function<void(TLangManager*)> r;
    return r;
}

}  // namespace

void MakeMQConsts(TLangManager& LM)
{
    const auto& table = MQConstsTable();
    const QString section = QStringLiteral("MQConsts");
    for (int i = 0; i < int(table.size()); ++i) {
        LM.MakeText(section, QString::fromLatin1(table[size_t(i)].first), *table[size_t(i)].second, true);
        // Row 24 completes the prefixes, so rows 14 to 24 can be copied now; k = 5 takes row 19.
        if (i == MQConstsLastPrefix && !LM.BuildLanguage()) {
            TSIPrefixArray prefixes;
            for (int k = 0; k < 11; ++k)
                prefixes[size_t(k)] = *table[size_t(MQConstsFirstPrefix + k)].second;
            SetSIPrefixTable(prefixes);
        }
    }
    // Must follow the loop, because it copies the unit texts just loaded.
    SIConversion().SetSIUnits();
}

void SetLangManagerReceiver(std::function<void(TLangManager*)> R) { Receiver() = std::move(R); }

void HandLangManager(TLangManager* LM)
{
    if (Receiver())
        Receiver()(LM);
    else if (LM)
        MakeMQConsts(*LM);
}
