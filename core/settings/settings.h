#pragma once

#include <QByteArray>

#include <array>

// The seven settings, in the order of their lines in parm01.txt.
enum class Setting {
    ImportPath,       // the import file rewritten after each upload
    ExportPath,       // the file sent on "startricfile:"
    ReceiptFile,      // "Scontrino": stored only
    ReceiptStartFile, // "Scontrino Start": stored only
    ComPort,          // serial port number: stored only
    SerialLine,       // speed, parity, data bits, stop bits: stored only
    LocalPort,        // the port the server listens on
};

inline constexpr std::array<Setting, 7> AllSettings
    = { Setting::ImportPath, Setting::ExportPath, Setting::ReceiptFile, Setting::ReceiptStartFile,
          Setting::ComPort, Setting::SerialLine, Setting::LocalPort };

// Whether a setting names a file: such values are file names in the system's
// encoding, the others are 8-bit text.
constexpr bool isPath(Setting setting)
{
    return setting <= Setting::ReceiptStartFile;
}

// The values as the bytes of parm01.txt; paths become file names only where
// they are opened or shown.
class Settings
{
public:
    using Lines = std::array<QByteArray, AllSettings.size()>;

    Settings() = default;
    // The values in the order of the file's lines.
    explicit Settings(const Lines &lines)
        : m_values(lines)
    {
    }
    const Lines &lines() const { return m_values; }

    QByteArray &operator[](Setting setting) { return m_values[std::size_t(setting)]; }
    const QByteArray &operator[](Setting setting) const { return m_values[std::size_t(setting)]; }

    const QByteArray &importPath() const { return (*this)[Setting::ImportPath]; }
    const QByteArray &exportPath() const { return (*this)[Setting::ExportPath]; }
    const QByteArray &localPort() const { return (*this)[Setting::LocalPort]; }

    bool operator==(const Settings &other) const { return m_values == other.m_values; }
    bool operator!=(const Settings &other) const { return !(*this == other); }

private:
    Lines m_values;
};
