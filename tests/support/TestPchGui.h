// Precompiled for every GUI test program: the engine-side set and the widget
// classes most GUI tests use.
#include "tests/support/TestPch.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QWidget>
