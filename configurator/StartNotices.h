#pragma once
// What the configurator tells over its window once it shows: what opening
// the settings store found, what start-up could not read, and for each
// stored profile the window does not show as it was stored, what it held and
// what the window shows instead, in the window's own words. Only informs:
// the window shows it with OK alone.
#include <QString>
#include <QStringList>

class TDM;
struct TStoreStatus;

// Paragraphs of the start notice, one a line break apart from the next by
// an empty line.
QString JoinNoticeParagraphs(const QStringList& paragraphs);

// Start-up failures that are not said with a profile of their own (the mode
// settings, a file that could not be written): one sentence, or empty.
QString StartFailuresNotice(const TDM& dm, const TStoreStatus& status);

// One paragraph per profile whose load changed what the window shows (a
// fitted profile: what it held and what the window shows, each thing once)
// or left it out (a refused profile: why, in the window's words, and that
// the window shows the defaults while what is stored stays as it is).
QStringList ProfileStartNotices(const TDM& dm);
