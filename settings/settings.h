#pragma once

#include <QByteArray>

#include <array>

// The seven settings, in the order of their lines in parm01.txt. Each is kept
// as the bytes of the file; paths become file names only where they are opened.
enum Param {
    Param01, // imported file path: the import file rewritten after each upload
    Param02, // exported file path: the file sent on "startricfile:"
    Param03, // receipt file ("Scontrino"), stored only
    Param04, // receipt start file ("Scontrino Start"), stored only
    Param05, // serial port number ("ComPort"), stored only
    Param06, // serial line settings: speed, parity, data bits, stop bits; stored only
    Param07, // local port the server listens on
    ParamCount
};

using Settings = std::array<QByteArray, ParamCount>;
