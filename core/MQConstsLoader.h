#pragma once
// Loading the shared texts of section [MQConsts] from the common language
// file, and handing the translation manager to whoever owns the shared
// action module. Main thread only.
#include <functional>

class TLangManager;

// Every text of MQConstsTable in order through the manager's MakeText; after
// the eleven prefix texts, outside build mode, they become the prefix table
// of the number formatting; at the end SIConversion().SetSIUnits().
void MakeMQConsts(TLangManager& LM);

// The shared action module registers here to take the manager (it keeps it
// and reloads the texts). Without a receiver HandLangManager loads the texts
// itself. An empty function removes the receiver.
void SetLangManagerReceiver(std::function<void(TLangManager*)> Receiver);
// What the global state calls before each language change.
void HandLangManager(TLangManager* LM);
