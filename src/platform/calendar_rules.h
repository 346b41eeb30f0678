// Gregorian calendar rules shared by the platform implementations: which
// calendar times the system's file-time conversion accepts. Pure functions;
// any thread.
#pragma once

#include "platform/platform.h"

namespace crateview::platform {

inline bool IsLeapYear(unsigned year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` is 1..12.
inline unsigned DaysInMonth(unsigned year, unsigned month) {
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The range SystemTimeToFileTime documents: years 1601 to 30827, real days of
// the month only. Wine's version also takes 29 February of any year and the
// year 30828, so the Windows build checks this first too.
inline bool IsValidCalendarTime(const CalendarTime& t) {
  return t.year >= 1601 && t.year <= 30827 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= DaysInMonth(t.year, t.month) && t.hour <= 23 && t.minute <= 59 &&
         t.second <= 59 && t.millisecond <= 999;
}

}  // namespace crateview::platform
