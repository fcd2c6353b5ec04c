/*
 * Fills the file information values for the job list's selected entry. FileInformation maps the
 * grid row onto the list, loads the entry's source into the encoder's own decoder and, once
 * loaded, calls SetFileInfoTexts, which sets the name and length and hands each pure audio stream
 * to SetAudioStreamTexts. A failed load is logged and reported and answers false. A failure while
 * filling is mailed as an error report, yet the decoder is still closed and true returned.
 */
#include "app/FileInfo.h"

#include <QFileInfo>

#include "app/FormatDuration.h"
#include "app/MainCore.h"
#include "media/transcode/FFEncode.h"

namespace vt {

void SetAudioStreamTexts(const TAudioStreamInfo& AInfo, TFileInfoTexts& ATexts) {
    ATexts.Channels = QString::number(AInfo.Channels) + " channel";
    ATexts.SampleRate = QString::number(AInfo.SampleRate) + " Hz";
    // Integer division: 128000 gives "128 Kb", 999 gives "0 Kb".
    ATexts.BitRate = AInfo.BitRate <= 0 ? QString("is not preseted") : QString::number(AInfo.BitRate / 1000) + " Kb";
}

void SetFileInfoTexts(TFFDecoder& ADecoder, const QString& ASource, TFileInfoTexts& ATexts) {
    ATexts.FileName = QFileInfo(ASource).fileName();
    ATexts.MediaLength = QString::fromStdString(FormatDuration(ADecoder.FileStreamInfo().Duration));
    for (int i = 0; i < ADecoder.StreamCount(); ++i) {
        // A stream that is both audio and video is passed over; each other audio stream overwrites
        // all three audio values.
        if (!ADecoder.IsAudioStream(i) || ADecoder.IsVideoStream(i)) continue;
        TAudioStreamInfo info;
        ADecoder.GetAudioStreamInfo(i, info);
        SetAudioStreamTexts(info, ATexts);
    }
}

bool FileInformation(TMainCore& ACore, TFileInfoTexts& ATexts) {
    const int row = ACore.SelectedRow();
    const auto& files = ACore.AudioFiles();
    // Row 0 is the grid header, so row 1 is files[0].
    if (row < 1 || row > static_cast<int>(files.size())) return false;
    const QString source = files[size_t(row - 1)].Source;
    TFFDecoder& decoder = ACore.Encoder().Decoder();
    bool loaded = false;
    try {
        loaded = decoder.LoadFile(source.toStdString());
    } catch (const std::exception&) {
        // a library that is not loaded: reported below with the decoder's message
    }
    if (!loaded) {
        const QString error = QString::fromStdString(decoder.LastErrMsg());
        ACore.LogBareLine("");
        ACore.LogAction("-> File load error: " + error);
        ACore.LogBareLine("");
        ACore.ReportProblem("Error getting file info! " + error, "CLM_ProbeLoadFile");
        return false;
    }
    try {
        SetFileInfoTexts(decoder, source, ATexts);
    } catch (...) {
        ACore.SendErrorReport("Error writing file info", "CLM_WriteFileInfo");
    }
    // Reached after either outcome of the filling, so a loaded file is always closed here.
    decoder.CloseFile();
    return true;
}

}  // namespace vt
