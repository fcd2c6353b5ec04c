/*
 * Walks a folder tree in name order, files before subfolders, handing each file that may be media
 * to a callback with its subfolder path and whether its suffix is a known media one. Known
 * suffixes come once from the open dialog filter; a fixed set of other suffixes is skipped. One
 * stop flag, shared by every level of the recursion, ends the walk once the callback returns
 * false.
 */
#include "app/MediaFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include "app/MainCore.h"

namespace vt {

namespace {

// The open dialog's "All Supported Formats" patterns, as suffixes.
const QSet<QString>& MediaSuffixes() {
    static const QSet<QString> suffixes = [] {
        QSet<QString> s;
        const QStringList parts = TMainCore::OpenDialogFilter().split('|');
        // Field 1 is the "All Supported Formats" patterns; value() gives an empty string when it
        // is missing.
        for (QString pattern : parts.value(1).split(';', Qt::SkipEmptyParts)) {
            pattern = pattern.trimmed();
            if (pattern.startsWith("*.")) pattern.remove(0, 2);
            else if (pattern.startsWith('*')) pattern.remove(0, 1);
            if (!pattern.isEmpty()) s.insert(pattern.toLower());
        }
        return s;
    }();
    return suffixes;
}

// What album folders hold besides their music: never probed.
const QSet<QString>& OtherSuffixes() {
    static const QSet<QString> suffixes = {"jpg", "jpeg", "png",  "gif", "bmp",  "webp", "tif",  "tiff", "ico",
                                           "txt", "nfo",  "log",  "cue", "m3u",  "m3u8", "pls",  "xspf", "pdf",
                                           "db",  "ini",  "sfv",  "md5", "ffp",  "accurip", "url", "html", "htm",
                                           "xml", "json", "lrc",  "doc", "docx", "rtf",  "zip",  "rar",  "7z",
                                           "part", "tmp", "torrent"};
    return suffixes;
}

bool Walk(const QString& AFolder, const QString& ASubfolder, const std::function<bool(const TFoundFile&)>& AFound,
          bool& AStopped) {
    const QDir dir(AFolder);
    if (!dir.isReadable()) return false;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::DirsLast);
    for (const QFileInfo& e : entries) {
        // Checked per entry, so a stop raised inside a subfolder's walk also ends every loop above
        // it.
        if (AStopped) return true;
        if (e.isDir()) {
            const QString below = ASubfolder.isEmpty() ? e.fileName() : ASubfolder + "/" + e.fileName();
            // The result is ignored: an unreadable subfolder is passed over.
            if (!e.isSymLink()) Walk(e.filePath(), below, AFound, AStopped);
            continue;
        }
        const QString suffix = e.suffix().toLower();
        if (OtherSuffixes().contains(suffix)) continue;
        // Files of unknown suffix still go through, with Known false.
        if (!AFound({e.filePath(), ASubfolder, MediaSuffixes().contains(suffix)})) AStopped = true;
    }
    return true;
}

}  // namespace

bool FindMediaFiles(const QString& AFolder, const std::function<bool(const TFoundFile&)>& AFound) {
    bool stopped = false;
    const QString folder = QDir::cleanPath(AFolder);
    // "/music/Album/" is cleaned to "/music/Album", so top-level files get Subfolder "Album".
    return Walk(folder, QFileInfo(folder).fileName(), AFound, stopped);
}

}  // namespace vt
