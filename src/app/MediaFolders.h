// Media files found in folders: what a folder added to the list (or given to
// velotune-cli convert) holds, in name order, the files of a folder before its subfolders.
#pragma once

#include <QString>
#include <functional>

namespace vt {

struct TFoundFile {
    QString Path;
    // The folder's own name and the path below it ("Album", "Artist/Album"): where the
    // output goes when the folders' structure is kept.
    QString Subfolder;
    // A media extension (one of the open dialog's); otherwise only probing the file can
    // tell, and a file that is not media is left out without a word.
    bool Known = false;
};

// Walks AFolder and every folder below it, calling AFound for each file that may be
// media (known media extensions, and files of no known kind); pictures, texts, playlists
// and the like are passed over. Hidden entries are skipped and links to folders are not
// followed (no loops). Stops early when AFound returns false. False when AFolder cannot
// be read.
bool FindMediaFiles(const QString& AFolder, const std::function<bool(const TFoundFile&)>& AFound);

}  // namespace vt
