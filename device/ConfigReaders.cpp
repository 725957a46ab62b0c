/*
 * Reads the program's INI settings file from the program folder into the option record and the
 * other-config record, and lists its help files. Each public reader calls LoadConfig, so the file
 * is read again on every call and nothing is cached between readers. When loading fails, a line
 * goes to stderr and the reads go on against whatever the IniFile holds, each falling back to the
 * default passed with it.
 */
#include "device/ConfigReaders.h"

#include <QDir>
#include <cstdio>

#include "platform/IniFile.h"
#include "platform/StderrLine.h"

namespace {

std::u16string toU16(const QString& s) { return s.toStdU16String(); }

// Only a LoadResult of Error is reported. The IniFile is returned in every case, so callers always
// get an object to read their defaults from.
platform::IniFile LoadConfig(const QString& programFolder) {
  platform::IniFile ini;
  const QString path = QDir(programFolder).filePath(QString::fromUtf16(kConfigFileName));
  if (ini.load(path) == platform::IniFile::LoadResult::Error)
    platform::stderrLine("config: %s; using the defaults", qPrintable(ini.errorString()));
  return ini;
}

// Pairs come from the HelpFiles section as key and value. An entry whose value is empty is
// dropped, so a key listed with nothing after it yields no help file.
std::vector<std::pair<std::u16string, std::u16string>> HelpFilesOf(const platform::IniFile& ini) {
  std::vector<std::pair<std::u16string, std::u16string>> out;
  for (const auto& [key, value] : ini.sectionValues(QStringLiteral("HelpFiles")))
    if (!value.isEmpty()) out.emplace_back(toU16(key), toU16(value));
  return out;
}

}  // namespace

void ReadOptionsFromConfigFile(TOptionsFromConfigFile& options, const QString& programFolder) {
  const platform::IniFile ini = LoadConfig(programFolder);
  const QString section = QStringLiteral("options");
  // The default key path is set first and is replaced only when the key is present. A present
  // value "X" gives "software\\X"; an empty present value gives "software\\".
  options.ProfileRegFolder = u"software\\Orvelline";
  if (ini.hasKey(section, QStringLiteral("ProfileRegFolder")))
    options.ProfileRegFolder = u"software\\" + toU16(ini.readString(section, QStringLiteral("ProfileRegFolder")));
  options.ProfileFolder = toU16(ini.readString(section, QStringLiteral("profileFolder"), QStringLiteral("Profile")));
  options.ProfileNamePrefix =
      toU16(ini.readString(section, QStringLiteral("profilePrefix"), QStringLiteral("Profile")));
  options.ProfileMacroFolder =
      toU16(ini.readString(section, QStringLiteral("profileMacroFolder"), QStringLiteral("MacroDB")));
}

void ReadOtherConfig(TOtherConfig& other, const QString& programFolder) {
  const platform::IniFile ini = LoadConfig(programFolder);
  const QString section = QStringLiteral("OtherConfig");
  // NoLogo reads as 0 when the key is absent.
  other.Nologo = ini.readInteger(section, QStringLiteral("NoLogo"), 0);
  other.HelpFile = HelpFilesOf(ini);
  other.OfficialWebSite = toU16(ini.readString(section, QStringLiteral("OfficialWebSite")));
  other.UpdateWebSite = toU16(ini.readString(section, QStringLiteral("UpdateWebSite")));
}

std::vector<std::pair<std::u16string, std::u16string>> ReadHelpFiles(const QString& programFolder) {
  return HelpFilesOf(LoadConfig(programFolder));
}
