#include "app/windowsystem.h"

#include <QApplication>
#include <QList>

#include <cstdio>
#include <cstdlib>

namespace WindowSystem {

namespace {

// What Qt logs while the application object is made: kept back, so that a
// failure prints one line only, and handed on once the start succeeded.
struct HeldMessage
{
    QtMsgType type;
    QByteArray category;
    QString text;
};

QList<HeldMessage> s_held;

// Qt's platform messages come before its fatal one and say what went wrong
// ("could not connect to display :99"); the fatal one only says that nothing
// could start.
QString reason(const QString &fatalMessage)
{
    for (const HeldMessage &message : std::as_const(s_held)) {
        if (message.type != QtDebugMsg && message.category.startsWith("qt.qpa"))
            return message.text;
    }
    return fatalMessage.section(QLatin1Char('\n'), 0, 0);
}

QString target()
{
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY" }) {
        if (const QString display = qEnvironmentVariable(name); !display.isEmpty())
            return QStringLiteral("display ") + display;
    }
    return QStringLiteral("platform ") + qEnvironmentVariable("QT_QPA_PLATFORM");
}

// Qt aborts once this returns, so the program ends here; nothing has been
// opened yet that would need closing.
[[noreturn]] void failToStart(const QString &fatalMessage)
{
    const QString line
        = QStringLiteral("quordel: cannot open the windows on %1: %2; use --headless "
                         "to serve without them.\n")
              .arg(target(), reason(fatalMessage).trimmed());
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    std::_Exit(CannotStart);
}

void holdWhileStarting(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtFatalMsg)
        failToStart(text);
    s_held.append({ type, QByteArray(context.category), text });
}

void handOn(QtMessageHandler handler)
{
    for (const HeldMessage &message : std::as_const(s_held)) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
        handler(message.type, context, message.text);
    }
    s_held.clear();
}

} // namespace

bool configured()
{
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" }) {
        if (qEnvironmentVariableIsSet(name))
            return true;
    }
    return false;
}

std::unique_ptr<QApplication> start(int &argc, char **argv)
{
    const QtMessageHandler previous = qInstallMessageHandler(&holdWhileStarting);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    handOn(previous);
    return application;
}

} // namespace WindowSystem
