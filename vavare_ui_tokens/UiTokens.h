#pragma once

// The station's colours and type sizes, shared by every screen and the style sheet.

namespace station::tokens {

inline constexpr const char *kPrimary = "#1057C8";
inline constexpr const char *kTextPrimary = "#1F2933";
inline constexpr const char *kTextSecondary = "#6B7280";
inline constexpr const char *kSeparator = "#E5E7EB";
inline constexpr const char *kPageBackground = "#F6F7F9";
inline constexpr const char *kSurface = "#FFFFFF";
inline constexpr const char *kDestructive = "#C62828";
inline constexpr const char *kError = "#D64545";
inline constexpr const char *kAccent = "#1E86E8";

inline constexpr int kTitleLarge = 20;
inline constexpr int kTitleMedium = 16;
inline constexpr int kBodyMedium = 14;
inline constexpr int kLabelMedium = 12;

} // namespace station::tokens
