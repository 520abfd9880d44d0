#include "core/settings/servicesettings.h"

#include "core/platform/filesync.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>

#include <algorithm>

namespace {

constexpr int MaxDays = 36500;
constexpr int MaxSeconds = 86400;
constexpr int MaxMegabytes = 1024 * 1024;
constexpr int MaxClients = 64;
constexpr int MaxWaitingClients = 64;

struct NumberKey
{
    const char *name;
    int ServiceSettings::*number; // null for the settings that are not numbers
    int minimum;
    int maximum;
};

constexpr NumberKey NumberKeys[] = {
    { "archive-days", &ServiceSettings::archiveDays, 0, MaxDays },
    { "log-days", &ServiceSettings::logDays, 0, MaxDays },
    { "log-max-mb", &ServiceSettings::logMaxMb, 0, MaxMegabytes },
    { "log-min-free-mb", &ServiceSettings::logMinFreeMb, 0, MaxMegabytes },
    { "on-upload-timeout", &ServiceSettings::onUploadTimeout, 1, MaxSeconds },
    { "idle-timeout", &ServiceSettings::idleTimeout, 0, MaxSeconds },
    { "dead-peer-timeout", &ServiceSettings::deadPeerTimeout, 1, MaxSeconds },
    { "max-clients", &ServiceSettings::maxClients, 1, MaxClients },
    { "waiting-clients", &ServiceSettings::waitingClients, 0, MaxWaitingClients },
    { "max-wait", &ServiceSettings::maxWait, 1, MaxSeconds },
};
constexpr char OnUpload[] = "on-upload";
constexpr char Allow[] = "allow";

const NumberKey *numberKey(const QString &key)
{
    for (const NumberKey &candidate : NumberKeys) {
        if (key == QLatin1String(candidate.name))
            return &candidate;
    }
    return nullptr;
}

std::optional<QString> setNumber(int &target, const NumberKey &key, const QString &value)
{
    bool ok = false;
    const int number = value.trimmed().toInt(&ok, 10);
    if (!ok || number < key.minimum || number > key.maximum)
        return QStringLiteral("%1 must be a whole number from %2 to %3, not \"%4\"")
            .arg(QLatin1String(key.name))
            .arg(key.minimum)
            .arg(key.maximum)
            .arg(value);
    target = number;
    return std::nullopt;
}

// Whether nobody but root or this program's user may change the file, so that
// a command read from it runs only what one of them chose.
std::optional<QString> untrusted(const QString &path)
{
    const QFileInfo info(path);
    if (!FileSync::isRootOrThisUser(info.ownerId()))
        return QStringLiteral("its owner is neither root nor the user the server runs as");
    if (info.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther))
        return QStringLiteral("others than its owner may write it");
    return std::nullopt;
}

} // namespace

const QList<ServiceSettings::Key> &ServiceSettings::keyHelp()
{
    static const QList<Key> keys {
        { QStringLiteral("archive-days"), QStringLiteral("DAYS"),
            QStringLiteral("Keep a copy of each import file in archive/ for DAYS days; 0 keeps "
                           "none. Default: 30.") },
        { QStringLiteral("log-days"), QStringLiteral("DAYS"),
            QStringLiteral("Write every entry to log/quordel-DATE.log and keep those files for "
                           "DAYS days; 0 writes none. Default: 30.") },
        { QStringLiteral("log-max-mb"), QStringLiteral("MB"),
            QStringLiteral("Let a day's log file grow to MB megabytes at most; received data "
                           "stops being logged somewhat before, status entries at it. 0: no "
                           "ceiling. Default: 64.") },
        { QStringLiteral("log-min-free-mb"), QStringLiteral("MB"),
            QStringLiteral("Write nothing to the log while the disk that holds it has less than "
                           "MB megabytes free; uploads go on. 0: no floor. Default: 64.") },
        { QLatin1String(OnUpload), QStringLiteral("COMMAND"),
            QStringLiteral("Run COMMAND (no shell) after each new import file, with the import "
                           "file's and the archive copy's paths added. Default: none.") },
        { QStringLiteral("on-upload-timeout"), QStringLiteral("SECONDS"),
            QStringLiteral("End the on-upload command after SECONDS. Default: 60.") },
        { QStringLiteral("idle-timeout"), QStringLiteral("SECONDS"),
            QStringLiteral("Disconnect a client that sends nothing for SECONDS; 0 never does. "
                           "Default: 0.") },
        { QLatin1String(Allow), QStringLiteral("ADDRESSES"),
            QStringLiteral("Let in only these addresses and prefixes, comma-separated "
                           "(192.168.1.0/24,::1). Default: every address.") },
        { QStringLiteral("dead-peer-timeout"), QStringLiteral("SECONDS"),
            QStringLiteral("Give up a client whose host stays silent for SECONDS. Default: 60.") },
        { QStringLiteral("max-clients"), QStringLiteral("COUNT"),
            QStringLiteral("Serve COUNT clients at the same time, each with an upload of its "
                           "own; the others wait their turn. Default: 1.") },
        { QStringLiteral("waiting-clients"), QStringLiteral("COUNT"),
            QStringLiteral("Let COUNT clients wait, in order, while others are served; one more "
                           "is closed at once. 0 closes every other client. Default: 8.") },
        { QStringLiteral("max-wait"), QStringLiteral("SECONDS"),
            QStringLiteral("Close a client that has waited its turn for SECONDS. Default: 300.") },
    };
    return keys;
}

bool ServiceSettings::isKey(const QString &name)
{
    for (const Key &key : keyHelp()) {
        if (key.name == name)
            return true;
    }
    return false;
}

std::optional<QString> ServiceSettings::set(const QString &key, const QString &value)
{
    if (const NumberKey *number = numberKey(key))
        return setNumber(this->*(number->number), *number, value);
    if (key == QLatin1String(OnUpload)) {
        const QStringList command = QProcess::splitCommand(value);
        if (command.isEmpty() && !value.trimmed().isEmpty())
            return QStringLiteral("on-upload \"%1\" names no program").arg(value);
        onUpload = command;
        return std::nullopt;
    }
    if (key == QLatin1String(Allow)) {
        // Leaving the list out lets every address in; an empty one says nothing.
        if (value.trimmed().isEmpty())
            return QStringLiteral("allow is empty: list the addresses and prefixes to let in");
        QString why;
        const auto filter = AddressFilter::parse(value, &why);
        if (!filter)
            return QStringLiteral("allow: ") + why;
        allow = *filter;
        return std::nullopt;
    }
    return QStringLiteral("there is no setting \"%1\"").arg(key);
}

void ServiceSettings::copy(const QString &key, const ServiceSettings &from)
{
    if (const NumberKey *number = numberKey(key))
        this->*(number->number) = from.*(number->number);
    else if (key == QLatin1String(OnUpload))
        onUpload = from.onUpload;
    else if (key == QLatin1String(Allow))
        allow = from.allow;
}

namespace ServiceSettingsFile {

namespace {

constexpr char Utf8Bom[] = "\xEF\xBB\xBF";

// Whether a key means allow, however it is written: a line meant for allow
// that is not read would let every address in.
bool meansAllow(QStringView key)
{
    return key.compare(QLatin1String(Allow), Qt::CaseInsensitive) == 0;
}

// "allow 10.0.0.7", "Allow: ::1": a line without "=" that was meant for allow.
bool startsWithAllow(QStringView text)
{
    const qsizetype length = qsizetype(sizeof(Allow)) - 1;
    if (!meansAllow(text.first(std::min(length, text.size()))))
        return false;
    const QChar next = text.size() > length ? text[length] : QChar(u' ');
    return !(next.isLetterOrNumber() || next == u'-' || next == u'_');
}

// The file's lines, ended by LF, CR LF or a lone CR, or why the file is not
// UTF-8 text: read as UTF-8, a file in another encoding would only show keys
// nobody wrote, and an allow line among them would go unseen.
std::optional<QStringList> textLines(QByteArray bytes, QString *why)
{
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        *why = QStringLiteral("it begins with a UTF-16 or UTF-32 byte order mark");
        return std::nullopt;
    }
    if (bytes.startsWith(Utf8Bom))
        bytes.remove(0, qsizetype(sizeof(Utf8Bom)) - 1);
    bytes.replace("\r\n", "\n").replace('\r', '\n');
    QStringList lines;
    for (const QByteArray &line : bytes.split('\n')) {
        const qsizetype number = lines.size() + 1;
        if (line.contains('\0')) {
            *why = QStringLiteral("line %1 holds a NUL byte").arg(number);
            return std::nullopt;
        }
        QStringDecoder decoder(QStringConverter::Utf8,
            QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        lines.append(decoder.decode(line));
        if (decoder.hasError()) {
            *why = QStringLiteral("line %1 is not valid UTF-8").arg(number);
            return std::nullopt;
        }
    }
    return lines;
}

// The lines of the file (none when it is missing), or why it cannot be read.
std::optional<QStringList> fileLines(const QString &path, QString *why)
{
    QFile file(path);
    const QFileInfo info(path);
    // A link to nothing is no missing file: what it should name may allow less.
    if (!info.exists() && !info.isSymLink())
        return QStringList();
    if (info.isDir()) {
        *why = QStringLiteral("cannot be read: it is a directory");
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot be read: ") + file.errorString();
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *why = QStringLiteral("cannot be read: ") + file.errorString();
        return std::nullopt;
    }
    const auto lines = textLines(bytes, why);
    if (!lines)
        *why = QStringLiteral("is not UTF-8 text (%1), so nothing in it is read; save it as "
                              "UTF-8 or ASCII")
                   .arg(*why);
    return lines;
}

// A problem with a line meant for allow: the reading is refused.
QString refusing(ServiceSettingsReading *reading, const QString &why)
{
    reading->refused = true;
    return why;
}

// A key under a section is not read. The section's heading said so once,
// but allow is worth a line of its own.
std::optional<QString> keyUnderSection(const QString &key, ServiceSettingsReading *reading)
{
    if (!meansAllow(key))
        return std::nullopt;
    return refusing(reading,
        QStringLiteral("%1 under a section is not read; put it at the top, before the first "
                       "[section]")
            .arg(key));
}

// What is wrong with the key of a line, or with an allow line's value
// before it is read; nothing when the value is to be set.
std::optional<QString> keyProblem(
    const QString &key, const QString &value, ServiceSettingsReading *reading)
{
    if (!ServiceSettings::isKey(key)) {
        if (meansAllow(key))
            return refusing(
                reading, QStringLiteral("%1: keys are lower case; did you mean allow?").arg(key));
        return QStringLiteral("there is no setting \"%1\"").arg(key);
    }
    if (key == QLatin1String(Allow) && value.isEmpty())
        return refusing(reading,
            QStringLiteral("allow is empty: remove the line to let every address in, or list "
                           "the addresses and prefixes to let in"));
    return std::nullopt;
}

// Sets one key = value line of the file, or says what is wrong with it. A
// value it gets wrong keeps the fallback's.
std::optional<QString> readLine(const QString &path, const QString &text, bool *inSection,
    ServiceSettingsReading *reading, const ServiceSettings &fallback)
{
    if (text.startsWith(QLatin1Char('['))) {
        *inSection = true;
        return QStringLiteral("sections are not read; put every key at the top");
    }
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    if (equals <= 0) {
        const QString why = QStringLiteral("\"%1\" is not a key = value line").arg(text);
        if (startsWithAllow(text))
            return refusing(reading, why + QStringLiteral("; write allow = ADDRESSES"));
        return why;
    }
    const QString key = text.first(equals).trimmed();
    const QString value = text.sliced(equals + 1).trimmed();
    if (*inSection)
        return keyUnderSection(key, reading);
    if (const auto why = keyProblem(key, value, reading))
        return why;
    if (key == QLatin1String(OnUpload)) {
        if (const auto why = untrusted(path))
            return QStringLiteral("on-upload is not taken from this file: ") + *why;
    }
    const auto why = reading->settings.set(key, value);
    if (why) {
        reading->settings.copy(key, fallback);
        reading->refused = reading->refused || key == QLatin1String(Allow);
    }
    return why;
}

} // namespace

ServiceSettingsReading read(const QString &path,
    const QList<std::pair<QString, QString>> &commandLine, const ServiceSettings &fallback)
{
    ServiceSettingsReading reading;
    QString unreadable;
    // Values are read as written: QSettings would split "a,b" into a list and
    // take quotes away.
    const std::optional<QStringList> lines = fileLines(path, &unreadable);
    if (!lines) {
        // Nothing is taken from a file that may hold an allow line unseen.
        reading = { fallback, { path + QStringLiteral(": ") + unreadable }, true };
    }
    bool inSection = false;
    for (qsizetype i = 0; lines && i < lines->size(); ++i) {
        const QString text = lines->at(i).trimmed();
        if (text.isEmpty() || text.startsWith(QLatin1Char(';'))
            || text.startsWith(QLatin1Char('#')))
            continue;
        if (const auto why = readLine(path, text, &inSection, &reading, fallback))
            reading.problems.append(
                QStringLiteral("%1, line %2: %3").arg(path).arg(i + 1).arg(*why));
    }
    // Whichever allow line is read last, a refused one keeps the fallback's.
    if (reading.refused)
        reading.settings.allow = fallback.allow;
    for (const auto &[key, value] : commandLine)
        reading.settings.set(key, value);
    return reading;
}

} // namespace ServiceSettingsFile
