#pragma once

// The scrolling white column every settings page lays its group cards into.

class QScrollArea;
class QVBoxLayout;

namespace station {

// The page margin of every settings page, and the gap above each group card after the first.
inline constexpr int kSettingsPageMargin = 24;
inline constexpr int kSettingsGroupGap = 16;

// Makes scroll show one column without a frame or a horizontal bar; returns its layout.
QVBoxLayout *makeSettingsList(QScrollArea *scroll);

} // namespace station
