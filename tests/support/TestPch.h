// Precompiled for every engine-side test program: the test framework, the Qt
// Core classes and standard headers most tests include. Nothing of the
// project's own, so a change of a project header never rebuilds it.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
