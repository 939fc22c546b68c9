#pragma once

#include <optional>

#include <QString>

// Where the running program lives, and whether it runs as an installed application: its
// executable is `<prefix>/bin/vantorel` with `<prefix>/share/vantorel/` beside it, or it runs
// from an AppImage ($APPIMAGE names the image file). A program run from a build tree is not
// installed.
namespace ApplicationBundle {

// The running executable's absolute path.
QString executablePath();
// The AppImage file the program runs from, when it does.
std::optional<QString> appImagePath();
bool runsAsInstalledApplication();

// The rule itself, for any executable and $APPIMAGE value.
bool isInstalledApplication(const QString& executablePath, const QString& appImageValue);

// The helper program `name` that the program starts (the verification helper, the text
// recognition helper): beside the running executable in a build tree, in libexec/vantorel/ of
// an installed one. None when neither holds an executable file of that name.
std::optional<QString> helperProgram(const QString& name);
// The same lookup from any program folder.
std::optional<QString> helperProgramIn(const QString& programFolder, const QString& name);

}  // namespace ApplicationBundle
