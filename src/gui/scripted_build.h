#pragma once

#include <QString>

class TForm1;

// For the tests of an installed package, which can only run the program: with
// WEBUP_SCRIPTED_BUILD=START:MAX:FOLDER the window types START and MAX, clicks "......", takes
// FOLDER as the picked folder, prints panel 0's text and its tooltip (the file saved) on stdout,
// and ends: 0 when the image was saved, 1 otherwise. Message boxes go to stderr.
struct ScriptedBuild {
  QString start, max, folder;
};

// Empty folder when the variable is not set (or malformed).
ScriptedBuild scriptedBuildFromEnvironment();

// Runs the build in the shown window and returns the exit code.
int runScriptedBuild(TForm1 &form, const ScriptedBuild &build);
