// The suite root: one folder that holds everything a Windows machine would
// hold for the suite (registry store, drive folders, the Windows folder,
// the runtime folder for rendezvous between processes, temp), and the
// machine settings kept in it.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// The suite root: $QS_ROOT, else $XDG_DATA_HOME/quen-suite, else
// ~/.local/share/quen-suite. Read from the environment at every call, so a
// test may point it elsewhere; created (mode 0700) when missing.
std::string SuiteRoot();

// The folder SuiteRoot() names, without looking at the file system.
std::string SuiteRootPath();

// <root>/run: sockets and kernel-object files shared by the processes of
// one root (mode 0700).
std::string RuntimeDir();

// The host folder that stands for a drive letter: <root>/drives/<x> for
// A: to Y: (created on demand), "/" for Z:. Empty for anything else.
std::string DriveDir(char letter);

// Machine settings, from <root>/machine.ini ("Key=Value" lines, '#' or ';'
// comments, keys case-insensitive). Keys in use: Locale ("en-US",
// "ja-JP", "de-DE"), CodePage (932, 1252), UserName, ComputerName,
// OSVersion ("4.0.1381"), Platform ("NT", "Windows"), Browser (program
// path). A process-local override set with SetMachineSetting wins over the
// file; tests use it.
std::string MachineSetting(std::string_view key, std::string_view fallback = {});
void SetMachineSetting(std::string_view key, std::string_view value);
void ClearMachineSettingOverrides();

// Writes a machine setting into <root>/machine.ini, as an installation
// leaves the machine: the key's line takes the value (a new line when the
// file has none; a key's later lines go), every other line stays. False
// when the file cannot be written.
bool StoreMachineSetting(std::string_view key, std::string_view value);

// Changes with every SetMachineSetting and ClearMachineSettingOverrides of
// this process, so that a service may keep a value it derived from the
// settings until an override changes them.
unsigned MachineSettingsVersion();

// Creates a folder and its parents; true when it exists afterwards.
bool EnsureDirectory(const std::string& hostPath, unsigned mode = 0700);

}  // namespace plat
