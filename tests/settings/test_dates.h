// Date-time records for tests, written as day, month, year and the time.
#pragma once

#include <cstdint>

#include "settings/xml_tree.h"

namespace xmlsettings::testdates {

inline TXMLDateTime Date(int32_t day, int32_t month, int32_t year, int32_t hour = 0, int32_t minute = 0,
                         int32_t second = 0) {
  TXMLDateTime date;
  date.Day = day;
  date.Month = month;
  date.Year = year;
  date.Hour = hour;
  date.Minute = minute;
  date.Second = second;
  return date;
}

}  // namespace xmlsettings::testdates
