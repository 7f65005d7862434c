// The module tables of the crash attribution and the rules that read them.
#include "qvex/crash/log/foreign_modules.h"

namespace qvex::crash {

const char* const OwnModulePrefixes[3] = {"pelto", "korvane", "zpt.exe"};

const ForeignModuleRow ForeignModuleTable[25] = {
    {"msftedit.dll", 2},
    {"hhctrl.ocx", 0},
    {"shcore.dll", 1},
    {"uxtheme.dll", 1},
    {"comctl32.dll", 1},
    {"comdlg32.dll", 1},
    {"imetip.dll", 1},
    {"IMJPAPI.dll", 1},
    {"msctf.dll", 1},
    {"textinputframework.dll", 1},
    {"wpnapps.dll", 0},
    {"wdgujts.dll", 1},
    {"MSWB70011.dll", 1},
    {"f_ioh.dll", 0},
    {"MozartBreathCore.dll", 2},
    {"NAS-PNP_", 11},
    {"ATPShellExt.dll", 2},
    {"lsshell.dll", 2},
    {"OverlayIcon.dll", 2},
    {"ATOK", 4},
    {"GOOGLEI", 1},
    {"SaveUsHookHelper64.dll", 2},
    {"igd10iumd64.dll", 1},
    {"wined3d.dll", 2},
    {"NGShell.dll", 2},
};

namespace {

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool HasModulePrefix(const char* name, const char* prefix) {
  for (; *prefix != 0; ++name, ++prefix) {
    // A name shorter than the prefix fails at its terminating zero, so nothing beyond it is read.
    if (*name == 0 || AsciiLower(*name) != AsciiLower(*prefix)) return false;
  }
  return true;
}

void ModuleAttribution::Apply(int32_t line, const char* name) {
  for (const char* own : OwnModulePrefixes) {
    if (ownModule) break;
    if (HasModulePrefix(name, own)) ownModule = true;
  }
  if (ownModule || foreignModule) return;
  for (const ForeignModuleRow& row : ForeignModuleTable) {
    if (line <= row.depth && HasModulePrefix(name, row.prefix)) {
      foreignModule = true;
      return;
    }
  }
}

}  // namespace qvex::crash
