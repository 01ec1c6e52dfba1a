// metrel: a simulated insulation tester on a pseudo-terminal.
//
//   metrel [--resistance OHMS] [--reading R;V]... [--interval MS] [--time-scale X]
//          [--calibration-ms MS] [--calibration-errors N]
//          [--malformed none|noseparator|leadingseparator|badnumber]
//          [--silent] [--reject] [--line-end lfcr|crlf] [--link PATH]
//
// --reading (repeatable) gives the fields of each reading of a test in
// order ("5e10;1000", "0.0;2.0", ">1.0E13;1000.0"), the last one repeated.
// Prints the device to open as the serial port and answers until it gets
// SIGINT or SIGTERM. --link makes a symbolic link with a fixed name to it.
#include "tools/metrel/MetrelSimulator.h"

#include <QCoreApplication>
#include <QCommandLineParser>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <unistd.h>

// Runs in two phases: options become a TMetrelSimConfig, then the simulator answers on its own
// thread while this one waits for a signal. Returns 2 for a refused option value, 1 when Start
// fails and 0 after a stop signal.
int main(int argc, char** argv)
{
    // Supplies the arguments to process() below; its event loop is never run.
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Simulated insulation tester on a pseudo-terminal"));
    p.addHelpOption();
    const QCommandLineOption resistance(QStringLiteral("resistance"), QStringLiteral("Resistance in ohms."),
                                        QStringLiteral("ohms"), QStringLiteral("1e11"));
    const QCommandLineOption reading(QStringLiteral("reading"),
                                     QStringLiteral("Resistance and voltage fields of the next reading of a test."),
                                     QStringLiteral("r;v"));
    const QCommandLineOption interval(QStringLiteral("interval"), QStringLiteral("Milliseconds between readings."),
                                      QStringLiteral("ms"), QStringLiteral("2000"));
    const QCommandLineOption scale(QStringLiteral("time-scale"), QStringLiteral("Test seconds per real second."),
                                   QStringLiteral("x"), QStringLiteral("1"));
    const QCommandLineOption calMs(QStringLiteral("calibration-ms"),
                                   QStringLiteral("Power-on to end of calibration in ms."), QStringLiteral("ms"),
                                   QStringLiteral("3000"));
    const QCommandLineOption calErr(QStringLiteral("calibration-errors"),
                                    QStringLiteral("Power-ons that report a calibration error."),
                                    QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption malformed(QStringLiteral("malformed"),
                                       QStringLiteral("none, noseparator, leadingseparator or badnumber."),
                                       QStringLiteral("kind"), QStringLiteral("none"));
    const QCommandLineOption silent(QStringLiteral("silent"), QStringLiteral("Answer nothing."));
    const QCommandLineOption reject(QStringLiteral("reject"), QStringLiteral("Reject every test command."));
    const QCommandLineOption lineEnd(QStringLiteral("line-end"), QStringLiteral("lfcr or crlf."),
                                     QStringLiteral("end"), QStringLiteral("lfcr"));
    const QCommandLineOption link(QStringLiteral("link"), QStringLiteral("Symbolic link to the device."),
                                  QStringLiteral("path"));
    p.addOptions({resistance, reading, interval, scale, calMs, calErr, malformed, silent, reject, lineEnd, link});
    // On --help or an unknown option process() prints its text and ends the program itself, so the
    // code below sees only declared options. Their values are still unchecked text.
    p.process(app);

    TMetrelSimConfig c;
    // The number conversions here and below give 0 for text that is not a number.
    c.Resistance = p.value(resistance).toDouble();
    // values() keeps the command-line order and is empty when the option was not given. Readings
    // then stays empty too, which selects Resistance and the test's own voltage.
    for (const QString& r : p.values(reading))
        c.Readings << r.toLatin1();
    c.ReadingIntervalMs = p.value(interval).toUInt();
    c.TimeScale = p.value(scale).toDouble();
    c.CalibrationMs = p.value(calMs).toUInt();
    c.CalibrationErrors = p.value(calErr).toInt();
    const QString m = p.value(malformed).toLower();
    if (m == QLatin1String("noseparator"))
        c.Malformed = TMetrelSimConfig::TMalformed::NoSeparator;
    else if (m == QLatin1String("leadingseparator"))
        c.Malformed = TMetrelSimConfig::TMalformed::LeadingSeparator;
    else if (m == QLatin1String("badnumber"))
        c.Malformed = TMetrelSimConfig::TMalformed::BadNumber;
    else if (m != QLatin1String("none")) {
        std::fprintf(stderr, "unknown --malformed kind: %s\n", qPrintable(m));
        return 2;
    }
    c.Silent = p.isSet(silent);
    c.RejectTests = p.isSet(reject);
    c.LineEnd = p.value(lineEnd).toLower() == QLatin1String("crlf") ? TMetrelSimConfig::TLineEnd::CRLF
                                                                     : TMetrelSimConfig::TLineEnd::LFCR;
    // Catches unreadable text as well as a real 0: "--interval 2s" and "--interval -5" both
    // convert to 0 and end here.
    if (c.ReadingIntervalMs == 0 || c.TimeScale <= 0) {
        std::fprintf(stderr, "--interval and --time-scale must be above 0\n");
        return 2;
    }

    // Block the stop signals before the simulator's thread starts, then wait for one.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // The simulator's thread inherits this mask, so a stop signal interrupts neither thread and
    // stays pending until sigwait takes it. Unblocked, its default action would end the process at
    // once and leave the link behind.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    TMetrelSimulator sim;
    if (!sim.Start(c)) {
        std::fprintf(stderr, "no pseudo-terminal available\n");
        return 1;
    }
    const QString linkPath = p.value(link);
    if (!linkPath.isEmpty()) {
        // A link cannot be made over an existing name, such as one left by a run that was killed.
        QFile::remove(linkPath);
        // A failed link is only reported; the simulator goes on, reachable by the path printed
        // below.
        if (!QFile::link(sim.DevicePath(), linkPath))
            std::fprintf(stderr, "cannot create link %s\n", qPrintable(linkPath));
    }
    std::printf("%s\n", qPrintable(sim.DevicePath()));
    // Into a pipe stdout is fully buffered, so without the flush a script waiting for the path
    // would not get it while the program runs. The link is tried before the path is printed, so
    // whoever reads the line need not wait for it.
    std::fflush(stdout);
    int sig = 0;
    // Needs the signals blocked above; one that came during start-up is still pending and makes
    // this return at once.
    sigwait(&set, &sig);
    sim.Stop();
    // Runs after Stop, so that no link is left pointing to a device that is gone.
    if (!linkPath.isEmpty())
        QFile::remove(linkPath);
    return 0;
}
