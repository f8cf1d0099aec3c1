/*
 * Turns one setup line into one change of the settings record, then ends the run. ProgramSetup
 * cuts off the comment and lead character, takes the command number with ReadSetupNumber and
 * passes the rest to a field write or the description loader; commands 10, 11 and 18 go through
 * CheckAccessPrefix first. The helpers shorten the same string in place, so they must run in the
 * order the parts stand in the line.
 */
#include "settings/setup.h"

#include <cctype>

#include "dosutil/errors.h"
#include "dosutil/files.h"
#include "dosutil/options.h"
#include "dosutil/shorttext.h"
#include "dosutil/strings.h"
#include "settings/fields.h"
#include "settings/record.h"
#include "text/description.h"
#include "toolkit/boxes.h"

using dosutil::EndCode;

namespace settings {

uint8_t ReadSetupNumber(std::string& s) {
  std::string digits = s.substr(0, 2);
  bool ok = false;
  int32_t number = dosutil::QuietStrToLong(digits, ok);
  // Two decimal digits, as the failure rule says; StrToLong alone would also
  // take "$F" or "+3".
  bool bad = !ok || digits.size() != 2 || !std::isdigit(static_cast<unsigned char>(digits[0])) ||
             !std::isdigit(static_cast<unsigned char>(digits[1]));
  if (bad) dosutil::EndRun(EndCode::kWrongSetupInput);
  s.erase(0, 2);
  s = dosutil::TrimBoth(s);
  return static_cast<uint8_t>(number & 0xFF);
}

// A prefix stored in field 18 replaces the one in the working options before the comparison. On a
// mismatch the run goes on with s empty. With prefix "AB", "AB C:\X" becomes "C:\X".
void CheckAccessPrefix(std::string& s) {
  dosutil::WorkingOptionsRecord& o = dosutil::WorkingOptions;
  if (FieldPresent(kFieldAccessPrefix))
    o.SetupAccessPrefix =
        dosutil::DeleteBlanks(dosutil::ScrambleText(ReadStringField(kFieldAccessPrefix, 255)));
  const std::string& prefix = o.SetupAccessPrefix;
  if (s.compare(0, prefix.size(), prefix) == 0 && s.size() >= prefix.size())
    s.erase(0, prefix.size());
  else
    s.clear();
  s = dosutil::TrimBoth(s);
}

void ProgramSetup(const std::string& setupLine) {
  std::string s = dosutil::Text255(setupLine);
  if (s.size() < dosutil::Text255::kMax) s += ';';
  s.erase(s.find(';') == std::string::npos ? s.size() : s.find(';'));
  s = dosutil::TrimBoth(s);
  if (!s.empty()) s.erase(0, 1);
  // substr throws for a start past the end, hence the test for lines shorter than four characters.
  toolkit::PagedWriteLn("Programm-Setup " + s.substr(0, 4) + " " +
                        (s.size() > 4 ? s.substr(4) : std::string()));

  // One command, committed as one replacement of the program file.
  BeginRecordUpdate();
  uint8_t command = ReadSetupNumber(s);
  switch (command) {
    case 1: {
      uint8_t m = ReadSetupNumber(s);
      if (m == 0) {
        for (uint8_t k : {kFieldEditorFile1, kFieldEditorFile2, kFieldEditorFile3}) DeleteField(k);
      } else if (m <= 3) {
        // m is 1 to 3 here: "0102 C:\X" gives command 1, then m = 2, so field 4 gets "C:\X".
        WriteSettingsField(static_cast<uint8_t>(2 + m), s);
      } else {
        dosutil::EndRun(EndCode::kWrongSetupInput);
      }
      break;
    }
    case 2:
      WriteSettingsField(kFieldEditorName, s);
      break;
    case 3:
      WriteSettingsField(kFieldConfigurationDirectory, dosutil::StripTrailingBackslash(s));
      break;
    case 4:
      WriteSettingsField(kFieldCacheCommand, s);
      break;
    case 5:
      WriteSettingsField(kFieldWindowsDirectory, dosutil::StripTrailingBackslash(s));
      break;
    case 10:
      CheckAccessPrefix(s);
      WriteSettingsField(kFieldOriginalDirectory, dosutil::StripTrailingBackslash(s));
      break;
    case 11:
      CheckAccessPrefix(s);
      text::LoadDescription(s);
      break;
    case 18:
      CheckAccessPrefix(s);
      WriteSettingsField(kFieldAccessPrefix, s);
      break;
    default:
      dosutil::EndRun(EndCode::kWrongSetupInput);
  }
  // Must come before EndRun, since the writes stay pending until this commit.
  EndRecordUpdate();
  dosutil::EndRun(EndCode::kOutputDone);
}

}  // namespace settings
