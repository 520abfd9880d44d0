#pragma once

#include <QString>

#include <memory>

class QApplication;

// Starting the window system for the windows.
//
// Qt ends a program whose platform plugin cannot start (no X server behind
// DISPLAY, a display that refuses the connection, a plugin that is missing)
// by aborting, after lines meant for whoever builds Qt. While the application
// object is made, such a failure instead ends the program as every failure to
// start does: one line on standard error that says why, and status 1. Only
// Qt itself can tell whether its plugin starts, so it is asked rather than
// second-guessed.
namespace WindowSystem {

inline constexpr int CannotStart = 1;

// Whether the environment names anything to open windows on at all.
bool configured();

// The application for the windows. When Qt cannot start its window system,
// the program ends with status CannotStart instead. argc is kept by
// reference by Qt, so it must outlive the application.
std::unique_ptr<QApplication> start(int &argc, char **argv);

} // namespace WindowSystem
