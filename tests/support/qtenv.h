#pragma once
// A QApplication for the whole test program, made in a GoogleTest global environment (test
// discovery runs the program at build time, where there is no display; the offscreen
// platform is used). Link it in with vorlane_testsupport and call InstallQtEnvironment()
// from a test's main,.
void InstallQtEnvironment();
