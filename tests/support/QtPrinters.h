#pragma once
// How failing expectations print Qt texts: quoted, as UTF-8.
#include <QString>
#include <QStringList>

#include <ostream>

void PrintTo(const QString& s, std::ostream* os);
void PrintTo(const QStringList& l, std::ostream* os);
