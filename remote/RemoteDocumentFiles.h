#pragma once
// Which files a remote controller may have the program write or open. A
// controller on the network must not make the program replace a file of
// another kind with a measurement document, nor feed it a file that is none.
#include <QString>

// SAVE: the name (blanks at both ends dropped, as the save takes it) ends in
// the document extension ".xml" (any case), and what it names is either not
// there yet or a measurement document itself (for a link: what it leads to;
// a link that leads nowhere is refused).
bool RemoteMaySaveTo(const QString& Name);
// LOAD: the file is a measurement document.
bool RemoteMayLoad(const QString& Name);
