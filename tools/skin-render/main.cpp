// skin-render: turns the skin manifest and its SVG sources into the pictures,
// cursors and icon that the configurator loads from its program folder.
//
//   skin-render --manifest FILE --source DIR --out DIR [--sheet FILE.png]

#include "tools/skin-render/SkinRender.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>

namespace {

// Manifests over 1 << 20 = 1048576 bytes are refused before parsing, and the read below is capped
// at the same count, so at most that much text is ever parsed.
constexpr qint64 kMaxManifestBytes = 1 << 20;

// Exit status 2 marks a bad command line, distinct from the 1 that main returns when a manifest,
// render or write fails.
int usage() {
    std::fputs("usage: skin-render --manifest FILE --source DIR --out DIR [--sheet FILE.png]\n", stderr);
    return 2;
}

// Qt's SVG module only warns about what it cannot draw; for the skin that
// is an error, since the picture would silently differ from its source.
int g_svgWarnings = 0;
// Handler that was active before ours; messageHandler hands every message on to it, so normal
// logging output is unchanged.
QtMessageHandler g_previousHandler = nullptr;

// Only warnings and worse from the "qt.svg" category raise the count; debug and info messages, and
// other categories, pass through uncounted.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg && context.category && qstrcmp(context.category, "qt.svg") == 0)
        ++g_svgWarnings;
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

void complain(const QString& text) {
    std::fprintf(stderr, "skin-render: %s\n", qPrintable(text));
}

// Builds a sheet caption of the output's file name, a line break, then every size comma-joined,
// e.g. "a.cur\n16x16,32x32".
QString describe(const skin::ManifestEntry& e) {
    QStringList sizes;
    for (const QSize& s : e.sizes)
        sizes << QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
    return QStringLiteral("%1\n%2").arg(QFileInfo(e.path).fileName(), sizes.join(QLatin1Char(',')));
}

}  // namespace

int main(int argc, char** argv) {
    QString manifestFile;
    QString sourceDir;
    QString outDir;
    QString sheetFile;
    // Arguments are read as flag/value pairs: a flag with no value after it, or an unknown flag,
    // ends with the usage status, and a repeated flag keeps its last value.
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (i + 1 >= argc)
            return usage();
        const QString value = QString::fromLocal8Bit(argv[++i]);
        if (a == QLatin1String("--manifest"))
            manifestFile = value;
        else if (a == QLatin1String("--source"))
            sourceDir = value;
        else if (a == QLatin1String("--out"))
            outDir = value;
        else if (a == QLatin1String("--sheet"))
            sheetFile = value;
        else
            return usage();
    }
    // A manifest and a source folder are always required; --out and --sheet may each be left out,
    // but not both, so a sheet-only run writes no pictures.
    if (manifestFile.isEmpty() || sourceDir.isEmpty() || (outDir.isEmpty() && sheetFile.isEmpty()))
        return usage();

    // Rendering needs fonts and a paint engine but never a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt looks into the runtime folder as it starts. Without XDG_RUNTIME_DIR,
    // as a build often runs, it warns and makes a stand-in in the temporary
    // folder, outside the build tree. An empty private one beside the output
    // serves instead, and goes when the renderer ends.
    std::optional<QTemporaryDir> runtime;
    // The runtime folder goes beside the output, or beside the sheet when only --sheet is given;
    // if that folder cannot be made or the temporary one is invalid, the variable stays unset.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString beside = outDir.isEmpty() ? QFileInfo(sheetFile).absolutePath() : outDir;
        if (QDir().mkpath(beside)) {
            // QTemporaryDir fills in the XXXXXX, and the optional keeps it alive until main
            // returns, when the folder is removed.
            runtime.emplace(QDir(beside).filePath(QStringLiteral(".skin-render-runtime-XXXXXX")));
            if (runtime->isValid())
                qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
        }
    }
    // Both environment variables must be set before this line, because the application reads them
    // as it starts.
    QGuiApplication app(argc, argv);
    // Counting starts only here, so messages printed while the application starts never count
    // against a picture.
    g_previousHandler = qInstallMessageHandler(messageHandler);

    QFile mf(manifestFile);
    if (!mf.open(QIODevice::ReadOnly)) {
        complain(QStringLiteral("%1: %2").arg(manifestFile, mf.errorString()));
        return 1;
    }
    if (mf.size() > kMaxManifestBytes) {
        complain(QStringLiteral("%1: too large for a manifest").arg(manifestFile));
        return 1;
    }
    const QByteArray text = mf.read(kMaxManifestBytes);
    // A manifest error stops the run before any entry is rendered, so one bad line leaves no
    // picture written.
    const skin::Manifest manifest = skin::parseManifest(std::string_view(text.constData(), size_t(text.size())));
    if (!manifest.error.isEmpty()) {
        complain(QStringLiteral("%1: %2").arg(manifestFile, manifest.error));
        return 1;
    }

    std::vector<skin::SheetItem> sheet;
    int failures = 0;
    for (const skin::ManifestEntry& e : manifest.entries) {
        const QString svg = QFileInfo(sourceDir + QLatin1Char('/') + e.source).filePath();
        std::vector<QImage> images;
        QString error;
        for (const QSize& s : e.sizes) {
            // Snapshot of the warning count: if rendering this size adds any qt.svg warning, the
            // picture is dropped just as if rendering had failed.
            const int warningsBefore = g_svgWarnings;
            QImage img = skin::renderSvg(svg, s, &error);
            if (!img.isNull() && g_svgWarnings != warningsBefore) {
                error = QStringLiteral("%1: the SVG module could not draw all of it").arg(svg);
                img = QImage();
            }
            // The first failed size ends the loop; the size check below then reports the entry
            // with the last error.
            if (img.isNull())
                break;
            images.push_back(std::move(img));
        }
        // A failed entry is counted and skipped; later entries are still rendered and written, and
        // the exit status becomes 1.
        if (images.size() != e.sizes.size()) {
            complain(QStringLiteral("line %1: %2").arg(e.line).arg(error));
            ++failures;
            continue;
        }
        // Icon entries show every size with its own caption; other kinds show only their last
        // size, captioned with all sizes.
        if (!sheetFile.isEmpty()) {
            if (e.kind == skin::OutputKind::Icon) {
                for (const QImage& img : images) {
                    const QString caption = QStringLiteral("%1\n%2x%3").arg(QFileInfo(e.path).fileName()).arg(img.width()).arg(img.height());
                    sheet.push_back({img, caption});
                }
            } else {
                sheet.push_back({images.back(), describe(e)});
            }
        }
        if (outDir.isEmpty())
            continue;

        QByteArray data;
        // A Png entry saves only its first size; the other kinds pass all sizes and the hotspot to
        // encodeIconFile.
        if (e.kind == skin::OutputKind::Png) {
            QBuffer buf(&data);
            buf.open(QIODevice::WriteOnly);
            if (!images[0].save(&buf, "PNG"))
                data.clear();
        } else {
            data = skin::encodeIconFile(images, e.kind, e.hotspot);
        }
        if (data.isEmpty()) {
            complain(QStringLiteral("line %1: %2: cannot encode").arg(e.line).arg(e.path));
            ++failures;
            continue;
        }
        // An empty path counts as failure and is reported as being unable to make the entry's
        // folder below the output folder.
        const QString target = skin::resolveBelow(outDir, e.path, true);
        if (target.isEmpty()) {
            complain(QStringLiteral("line %1: %2: cannot make its folder below %3").arg(e.line).arg(e.path, outDir));
            ++failures;
            continue;
        }
        if (!skin::writeFileAtomic(target, data, &error)) {
            complain(error);
            ++failures;
        }
    }
    // The sheet is written even after entry failures, holding only entries that rendered fully.
    if (!sheetFile.isEmpty()) {
        const QImage img = skin::contactSheet(sheet, 1800);
        QString error;
        QByteArray data;
        QBuffer buf(&data);
        buf.open(QIODevice::WriteOnly);
        if (!img.save(&buf, "PNG") || !skin::writeFileAtomic(sheetFile, data, &error)) {
            complain(QStringLiteral("%1: cannot write the contact sheet %2").arg(sheetFile, error));
            ++failures;
        }
    }
    // Exit 0 only when no entry and no sheet write failed.
    return failures == 0 ? 0 : 1;
}
