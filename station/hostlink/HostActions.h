#pragma once

// The action type numbers of the order actions the host executes.

namespace station::hostActions {

inline constexpr int kOpenTableOnly = 1001;
inline constexpr int kAddLines = 2001;
inline constexpr int kModifyLines = 2002;
inline constexpr int kVoidOrder = 2006;
inline constexpr int kSettleOrder = 2007;
inline constexpr int kOpenAndAddLines = 2009;
inline constexpr int kListOpenOrders = 3010;

} // namespace station::hostActions
