/*
 * Gives the window title its document name and changed state, empty and false without an active
 * document.
 */
#include "app/KQMainAnalyzer.h"

#include "document/MQXML.h"

QString TKQMainAnalyzer::DocumentFileName() const
{
    return ActiveDocument ? ActiveDocument->FileName() : QString();
}

bool TKQMainAnalyzer::DocumentModified() const
{
    return ActiveDocument && (ActiveDocument->IsModified || ActiveDocument->HasSaveFile());
}
