#pragma once

// Locale-aware recognisers for the words of filter texts (numbers, date-times, Boolean constants) and the text
// forms of numbers and date-times that fields and variants give. The regional settings are a plain value object
// that the station fills from its own settings at start; tests build their own.
//
// Thread: the functions are pure; the process-wide settings are swapped atomically and may be read from any thread.

#include <memory>
#include <string>
#include <vector>

#include "dbclient/UOType.h"

struct TOEra {
    std::string Name;
    // Year of the era's year 0 in the Gregorian calendar (an era whose year 1 is 1989 has 1988).
    int YearOffset = 0;
};

// Regional settings as the conversions use them. Format letters: d, m, y (e for era years, g for the era name),
// h, n (minutes; m right after an hour is minutes too), s, z; "/" stands for DateSeparator and ":" for
// TimeSeparator. Texts are Windows-1251.
struct TOLocaleSettings {
    std::string ShortDateFormat = "dd.mm.yyyy";
    std::string LongTimeFormat = "hh:nn:ss";
    char DateSeparator = '.';
    char TimeSeparator = ':';
    char DecimalSeparator = ',';
    // A two-digit year falls within this many years before the current one, or after it (0: the current century).
    int TwoDigitYearCenturyWindow = 50;
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
    std::vector<TOEra> Eras;
    // An East Asian locale: a day-name word after the date is skipped when the short date format has "ddd".
    bool FarEast = false;
    // The year two-number dates and the century window count from; 0 takes it from the system clock.
    int CurrentYear = 0;
};

// The settings in force for this process (the defaults above until the station installs its own).
std::shared_ptr<const TOLocaleSettings> CurrentLocaleSettings();
void SetCurrentLocaleSettings(const TOLocaleSettings& settings);

// The whole word must be a number: blanks around it, a sign, digits with the locale's decimal separator, and an
// optional exponent. No thousands separators.
bool TextToNumber(const std::string& word, double* value, const TOLocaleSettings& settings);
bool TextToNumber(const std::string& word, double* value);
// "TRUE" or "FALSE", trimmed, in any letter case.
bool TextToBoolean(const std::string& word, bool* value);
// A date optionally followed by a time, or a time alone, in the locale's order and separators.
bool TextToDateTime(const std::string& word, TDateTime* value, const TOLocaleSettings& settings);
bool TextToDateTime(const std::string& word, TDateTime* value);

bool TryEncodeDate(int year, int month, int day, TDateTime* value);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime* value);
void DecodeDate(TDateTime value, int* year, int* month, int* day);
void DecodeTime(TDateTime value, int* hour, int* minute, int* second, int* msec);

// Up to 15 significant digits with the locale's decimal separator.
std::string FloatToText(double value, const TOLocaleSettings& settings);
std::string FloatToText(double value);
std::string FormatDateTimeText(const std::string& format, TDateTime value, const TOLocaleSettings& settings);
// The short date, then a blank and the long time unless the time is exactly midnight.
std::string DateTimeToText(TDateTime value, const TOLocaleSettings& settings);
std::string DateTimeToText(TDateTime value);
