/*
 * Holds the interface's translation state: a process-wide table built from "key=value" lines, a
 * registry of forms to retranslate, and a catalogue of Windows language IDs with native and
 * English names. SetUiText stores the source of a widget text in a prefixed dynamic property and
 * shows its translation. RetranslateUiTexts later walks an object tree, translates again each
 * property that has a stored source, and sends LanguageChange. TuiLanguage loads and saves
 * language files into Original and Resources. SetLang installs the chosen language's table, or
 * removes it for "en", then retranslates each registered live form and emits LanguageChanged.
 */
#include "toolkit/uiLanguage.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QVariant>

#include <cstdio>
#include <optional>

#include "platform/StderrLine.h"

namespace {

// The installed table, keyed by the part before the first "=". Built from
// the sorted lines with the first line of a key winning, so a lookup gives
// what a scan of the sorted table from its first line would give.
std::optional<QHash<QString, QString>>& installedTable() {
  // While this is empty, Translate returns every text unchanged.
  static std::optional<QHash<QString, QString>> table;
  return table;
}

// QPointer turns a form deleted elsewhere into null; RegisterParentForm prunes such entries and
// ParentForms skips them.
std::vector<QPointer<QWidget>>& parentForms() {
  static std::vector<QPointer<QWidget>> forms;
  return forms;
}

// Counts live TuiLanguage objects made with an owner, not the entries in parentForms(): the
// constructor raises it only when FCountsForm is set, and the destructor lowers it only then.
int g_parentFormCount = 0;

// Names the dynamic property that keeps a text's source, for example "_uiSource_text" for the
// property "text".
constexpr char kSourcePrefix[] = "_uiSource_";

QByteArray sourceKey(const char* property) { return QByteArray(kSourcePrefix) + property; }

// Windows language IDs as LOCALE_ILANGUAGE gives them, with each language's
// own name (LOCALE_SNATIVELANGNAME) and its English name (LOCALE_SLANGUAGE).
constexpr TLocaleInfo kLocales[] = {
    {"0401", u"العربية", "Arabic (Saudi Arabia)"},
    {"0402", u"български", "Bulgarian (Bulgaria)"},
    {"0403", u"català", "Catalan (Catalan)"},
    {"0404", u"中文(繁體)", "Chinese (Traditional, Taiwan)"},
    {"0405", u"čeština", "Czech (Czech Republic)"},
    {"0406", u"dansk", "Danish (Denmark)"},
    {"0407", u"Deutsch", "German (Germany)"},
    {"0408", u"Ελληνικά", "Greek (Greece)"},
    {"0409", u"English", "English (United States)"},
    {"040a", u"español", "Spanish - Traditional Sort (Spain)"},
    {"040b", u"suomi", "Finnish (Finland)"},
    {"040c", u"français", "French (France)"},
    {"040d", u"עברית", "Hebrew (Israel)"},
    {"040e", u"magyar", "Hungarian (Hungary)"},
    {"040f", u"íslenska", "Icelandic (Iceland)"},
    {"0410", u"italiano", "Italian (Italy)"},
    {"0411", u"日本語", "Japanese (Japan)"},
    {"0412", u"한국어", "Korean (Korea)"},
    {"0413", u"Nederlands", "Dutch (Netherlands)"},
    {"0414", u"norsk (bokmål)", "Norwegian, Bokmål (Norway)"},
    {"0415", u"polski", "Polish (Poland)"},
    {"0416", u"Português", "Portuguese (Brazil)"},
    {"0418", u"română", "Romanian (Romania)"},
    {"0419", u"русский", "Russian (Russia)"},
    {"041a", u"hrvatski", "Croatian (Croatia)"},
    {"041b", u"slovenčina", "Slovak (Slovakia)"},
    {"041c", u"shqipe", "Albanian (Albania)"},
    {"041d", u"svenska", "Swedish (Sweden)"},
    {"041e", u"ไทย", "Thai (Thailand)"},
    {"041f", u"Türkçe", "Turkish (Turkey)"},
    {"0420", u"اُردو", "Urdu (Islamic Republic of Pakistan)"},
    {"0421", u"Bahasa Indonesia", "Indonesian (Indonesia)"},
    {"0422", u"українська", "Ukrainian (Ukraine)"},
    {"0423", u"беларуская", "Belarusian (Belarus)"},
    {"0424", u"slovenski", "Slovenian (Slovenia)"},
    {"0425", u"eesti", "Estonian (Estonia)"},
    {"0426", u"latviešu", "Latvian (Latvia)"},
    {"0427", u"lietuvių", "Lithuanian (Lithuania)"},
    {"0429", u"فارسى", "Persian"},
    {"042a", u"Tiếng Việt", "Vietnamese (Vietnam)"},
    {"042b", u"Հայերեն", "Armenian (Armenia)"},
    {"042d", u"euskara", "Basque (Basque)"},
    {"042f", u"македонски јазик", "Macedonian (FYROM)"},
    {"0436", u"Afrikaans", "Afrikaans (South Africa)"},
    {"0437", u"ქართული", "Georgian (Georgia)"},
    {"0439", u"हिंदी", "Hindi (India)"},
    {"043e", u"Bahasa Malaysia", "Malay (Malaysia)"},
    {"043f", u"Қазақ", "Kazakh (Kazakhstan)"},
    {"0445", u"বাংলা", "Bengali (India)"},
    {"0449", u"தமிழ்", "Tamil (India)"},
    {"0456", u"galego", "Galician (Galician)"},
    {"0804", u"中文(简体)", "Chinese (Simplified, PRC)"},
    {"0807", u"Deutsch", "German (Switzerland)"},
    {"0809", u"English", "English (United Kingdom)"},
    {"080a", u"Español", "Spanish (Mexico)"},
    {"080c", u"français", "French (Belgium)"},
    {"0810", u"italiano", "Italian (Switzerland)"},
    {"0813", u"Nederlands", "Dutch (Belgium)"},
    {"0814", u"norsk (nynorsk)", "Norwegian, Nynorsk (Norway)"},
    {"0816", u"português", "Portuguese (Portugal)"},
    {"081a", u"srpski", "Serbian (Latin, Serbia)"},
    {"0c04", u"中文(繁體)", "Chinese (Traditional, Hong Kong S.A.R.)"},
    {"0c07", u"Deutsch", "German (Austria)"},
    {"0c09", u"English", "English (Australia)"},
    {"0c0a", u"español", "Spanish (Spain)"},
    {"0c0c", u"français", "French (Canada)"},
    {"0c1a", u"српски", "Serbian (Cyrillic, Serbia)"},
    {"1004", u"中文(简体)", "Chinese (Simplified, Singapore)"},
    {"1009", u"English", "English (Canada)"},
    {"100c", u"français", "French (Switzerland)"},
    {"1404", u"中文(繁體)", "Chinese (Traditional, Macao S.A.R.)"},
    {"1409", u"English", "English (New Zealand)"},
    {"1809", u"English", "English (Ireland)"},
    {"2c0a", u"Español", "Spanish (Argentina)"},
    {"4009", u"English", "English (India)"},
};

// A null or empty property name cannot be set or read, so SetUiText and UiTextSource do nothing
// for it.
bool isTranslatable(const char* property) { return property && *property; }

}  // namespace

QString Translate(const QString& text) {
  // An empty text gives an empty result without any lookup.
  if (text.isEmpty()) return QString();
  const auto& table = installedTable();
  if (!table) return text;
  const auto it = table->constFind(text);
  // A missing key or an empty value falls back to the source text, so "OK=" in a table leaves "OK"
  // untranslated.
  if (it == table->constEnd() || it->isEmpty()) return text;
  return *it;
}

void InstallTranslationTable(const QStringList& lines) {
  // Sorts a copy, so the caller's list stays in its own order.
  QStringList sorted = lines;
  SortLanguageLines(sorted);
  QHash<QString, QString> table;
  table.reserve(sorted.size());
  for (const QString& line : sorted) {
    const qsizetype eq = line.indexOf(u'=');
    // indexOf gives -1 when there is no "=" and 0 for a line such as "=x"; both are dropped.
    if (eq <= 0) continue;  // no key: such a line can never match a text
    const QString key = line.left(eq);
    if (!table.contains(key)) table.insert(key, line.mid(eq + 1));
  }
  // Replaces any earlier table as a whole; nothing of it is kept.
  installedTable() = std::move(table);
}

void RemoveTranslationTable() { installedTable().reset(); }

bool HasTranslationTable() { return installedTable().has_value(); }

void SetUiText(QObject* object, const QString& source, const char* property) {
  if (!object || !isTranslatable(property)) return;
  // The source is stored first; without it, RetranslateUiTexts would not find this property when
  // the language changes.
  object->setProperty(sourceKey(property).constData(), source);
  object->setProperty(property, Translate(source));
}

QString UiTextSource(const QObject* object, const char* property) {
  if (!object || !isTranslatable(property)) return QString();
  // Empty when SetUiText never set this property on the object.
  return object->property(sourceKey(property).constData()).toString();
}

namespace {

void retranslateOne(QObject* object) {
  const QList<QByteArray> names = object->dynamicPropertyNames();
  for (const QByteArray& name : names) {
    if (!name.startsWith(kSourcePrefix)) continue;
    // sizeof counts the terminating null, so minus 1 is the prefix's 10 characters, and
    // "_uiSource_text" becomes "text".
    const QByteArray property = name.mid(int(sizeof(kSourcePrefix)) - 1);
    // Translates from the stored source, not from the shown text, so switching languages several
    // times never translates a translation.
    object->setProperty(property.constData(), Translate(object->property(name.constData()).toString()));
  }
  // Sent after the properties change, so a handler sees the new texts; every object gets it, with
  // or without stored sources.
  QEvent change(QEvent::LanguageChange);
  QCoreApplication::sendEvent(object, &change);
}

}  // namespace

void RetranslateUiTexts(QObject* root) {
  if (!root) return;
  // Collect first: a LanguageChange handler may create or delete children.
  QList<QPointer<QObject>> objects;
  objects.append(root);
  // findChildren searches recursively by default, so this covers the whole tree below root.
  for (QObject* child : root->findChildren<QObject*>()) objects.append(child);
  for (const QPointer<QObject>& object : objects) {
    // A null pointer here is an object that an earlier LanguageChange handler deleted.
    if (object) retranslateOne(object);
  }
}

std::span<const TLocaleInfo> LocaleCatalogue() { return std::span<const TLocaleInfo>(kLocales); }

const TLocaleInfo* FindLocale(const QString& langId) {
  for (const TLocaleInfo& info : kLocales) {
    // Case-insensitive, so "040A" finds "040a"; the first matching entry in table order wins.
    if (langId.compare(QLatin1String(info.LangID), Qt::CaseInsensitive) == 0) return &info;
  }
  return nullptr;
}

// --- TuiLanguage ---

TuiLanguage::TuiLanguage(QWidget* owner, const QString& fileName) {
  // Only an instance with an owner registers that owner as a form and counts itself.
  if (owner) {
    RegisterParentForm(owner);
    ++g_parentFormCount;
    FCountsForm = true;
  }
  // A missing file leaves texts untranslated without a message; a file that fails to load is
  // reported, and construction carries on.
  if (!fileName.isEmpty() && QFileInfo::exists(fileName)) {
    QString error;
    if (!LoadFromFile(fileName, &error)) {
      platform::stderrLine("ui.local: %s; texts stay untranslated", qPrintable(error));
    }
  }
}

TuiLanguage::~TuiLanguage() {
  if (FCountsForm) --g_parentFormCount;
}

QString TuiLanguage::DefaultFileName() {
  if (!QCoreApplication::instance()) return QString();
  return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("ui.local"));
}

bool TuiLanguage::LoadFromFile(const QString& fileName, QString* error) {
  TLanguageData data;
  QString warning;
  // On failure Original and Resources keep their earlier contents.
  if (!LoadLanguageFile(fileName, data, error, &warning)) return false;
  if (!warning.isEmpty()) platform::stderrLine("ui.local: %s", qPrintable(warning));
  Original = std::move(data.Original);
  Resources = std::move(data.Languages);
  return true;
}

bool TuiLanguage::SaveToFile(const QString& fileName, QString* error) const {
  TLanguageData data;
  data.Original = Original;
  data.Languages = Resources;
  return SaveLanguageFile(fileName, data, error);
}

void TuiLanguage::AddLang(const QString& name) {
  // A name already present, compared case-insensitively, is not added twice; AppendStoredLanguages
  // makes no such check.
  if (GetLanguageIndexByShortID(name) >= 0) return;
  Resources.push_back(TLanguageEntry{name, {}});
}

void TuiLanguage::AppendStoredLanguages(const QStringList& names) {
  for (const QString& name : names) Resources.push_back(TLanguageEntry{name, {}});
}

void TuiLanguage::SetLang(const QString& value) {
  // "en" removes the table so the source texts show. A name not found in Resources keeps the
  // installed table, yet still becomes FLanguageName.
  if (value == QLatin1String("en")) {
    RemoveTranslationTable();
  } else {
    const int index = GetLanguageIndexByShortID(value);
    if (index >= 0) InstallTranslationTable(Resources[size_t(index)].Table);
  }
  FLanguageName = value;
  // RetranslateUiTexts runs once for each live entry, so a form registered twice is retranslated
  // twice.
  for (QWidget* form : ParentForms()) RetranslateUiTexts(form);
  // The long name comes from the catalogue lookup and is empty when FLanguageName is not one of
  // its IDs.
  emit LanguageChanged(this, FLanguageName, GetLanguageLongNameByShortID(FLanguageName));
}

void TuiLanguage::SetAutoSelect(bool value) {
  FAutoSelect = value;
  if (value) {
    // The user locale's two-letter language code, for example "en".
    const QString code = QLocale::system().name().left(2).toLower();
    // For example "de_DE" gives "de". The "C" locale gives "c", which is refused, and SetLang("")
    // then changes the table only if a language has an empty name.
    SetLang(code.size() == 2 && code != QLatin1String("c") ? code : QString());
  }
}

int TuiLanguage::GetLanguageIndexByShortID(const QString& index) const {
  for (size_t i = 0; i < Resources.size(); ++i) {
    if (Resources[i].Name.compare(index, Qt::CaseInsensitive) == 0) return int(i);
  }
  return -1;
}

QString TuiLanguage::GetLanguageShortIDByIndex(int index) const {
  // An index out of range gives an empty name rather than failing.
  if (index < 0 || size_t(index) >= Resources.size()) return QString();
  return Resources[size_t(index)].Name;
}

QString TuiLanguage::GetLanguageLongNameByLangID(const QString& langId) const {
  const TLocaleInfo* info = FindLocale(langId);
  // NativeName is a UTF-16 literal and is converted as such.
  return info ? QString::fromUtf16(info->NativeName) : QString();
}

QString TuiLanguage::GetLanguageLongNameByShortID(const QString& shortId) const {
  // Every locale of the catalogue has a country, so both keys are the same.
  return GetLanguageLongNameByLangID(shortId);
}

QString TuiLanguage::GetOSDefaultLang() const {
  const QLocale system = QLocale::system();
  // Map the system locale through its English name to the catalogue.
  const QString english = QLocale::languageToString(system.language());
  const QString country = QLocale::territoryToString(system.territory());
  // The first pass needs both the language at the start of the English name and the country inside
  // it, so German in Austria finds "German (Austria)" and returns "0C07".
  for (const TLocaleInfo& info : kLocales) {
    const QString name = QLatin1String(info.EnglishName);
    if (name.startsWith(english) && name.contains(country)) return QString::fromLatin1(info.LangID).toUpper();
  }
  // The second pass ignores the country and takes the language's first entry in table order, so
  // German in a country not listed gives "0407".
  for (const TLocaleInfo& info : kLocales) {
    if (QLatin1String(info.EnglishName).startsWith(english)) return QString::fromLatin1(info.LangID).toUpper();
  }
  return QStringLiteral("0409");
}

void TuiLanguage::RegisterParentForm(QWidget* form) {
  auto& forms = parentForms();
  // Dead entries are dropped before the new form is added; the form is not checked against forms
  // already present.
  std::erase_if(forms, [](const QPointer<QWidget>& p) { return p.isNull(); });
  forms.emplace_back(form);
}

int TuiLanguage::uiParentFormCount() { return g_parentFormCount; }

std::vector<QWidget*> TuiLanguage::ParentForms() {
  std::vector<QWidget*> live;
  for (const QPointer<QWidget>& p : parentForms()) {
    if (p) live.push_back(p.data());
  }
  return live;
}
