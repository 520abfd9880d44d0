#include "common/commandlinehelp.h"

#include <QCommandLineParser>

namespace {

// Where the parser's own text starts to be of use: after its usage line,
// which names the program by the path it was started by.
const QString OptionsHeading = QStringLiteral("Options:\n");

} // namespace

CommandLineHelp::CommandLineHelp(QCommandLineParser &parser, const Texts &texts)
    : m_parser(parser)
    , m_texts(texts)
    , m_help({ QStringLiteral("h"), QStringLiteral("help") },
          QStringLiteral("Show this help and exit."))
    , m_version(QStringLiteral("version"), QStringLiteral("Show the version and exit."))
{
    m_parser.addOptions({ m_help, m_version });
}

std::optional<QString> CommandLineHelp::requestedText() const
{
    if (m_parser.isSet(m_help))
        return helpText();
    if (m_parser.isSet(m_version))
        return versionText();
    return std::nullopt;
}

QString CommandLineHelp::helpText() const
{
    const QString parserText = m_parser.helpText();
    const qsizetype options = parserText.indexOf(OptionsHeading);
    return QStringLiteral("Usage: %1 %2\n%3\n\n")
               .arg(m_texts.program, m_texts.synopsis, m_texts.description)
        + parserText.mid(qMax<qsizetype>(0, options)) + QLatin1Char('\n') + m_texts.notes;
}

QString CommandLineHelp::versionText() const
{
    return m_texts.program + QStringLiteral(" " QUORDEL_VERSION "\n");
}
