// The manager's pictures: its icon, the mode icons, the view buttons'
// pictures and the splash banners, drawn by the program itself.
#pragma once

#include "win/icons.h"

constexpr int kProgramIcon = 128;
constexpr int kSynchroniseIcon = 142;
constexpr int kExportIcon = 143;
constexpr int kImportIcon = 144;
constexpr int kDetailedViewImage = 145;
constexpr int kPlainViewImage = 146;
constexpr int kSplashImage = 148;
constexpr int kOwnSplashImage = 149;

// The picture of a resource id; empty for an unknown one.
plat::Image ManagerImage(int id);
// The picture as an icon, made once and kept; null for an unknown id.
win::HICON ManagerIcon(int id);
