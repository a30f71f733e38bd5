#pragma once

// The scrolling white column every settings page lays its group cards into.

class QScrollArea;
class QVBoxLayout;

namespace station {

// Makes scroll show one column without a frame or a horizontal bar; returns its layout.
QVBoxLayout *makeSettingsList(QScrollArea *scroll);

} // namespace station
