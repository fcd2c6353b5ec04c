/*
 * Builds the catalogue text, in which each profile begins with a <Profile> line followed by tags
 * carrying v= values. It passes the text through EncodeCatalogue and writes the bytes to ADir +
 * "formats.dat", returning that path.
 */
#include "TestCatalogue.h"

#include <QFile>

#include "app/Profiles.h"

namespace vt::test {

QString WriteTestCatalogue(const QString& ADir, bool AWithOgg) {
    // A list tag holds "value$label" pairs separated by commas, and the singular tag after it
    // holds the chosen value, such as 128000 among the bit rates.
    QString text = "<ProfileSet>\n"
                   "<Profile>\n"
                   "<profilename v=\"MP3\">\n<formatext v=\".mp3\">\n<audiocodecname v=\"libmp3lame\">\n"
                   "<audiocodecs v=\"libmp3lame$LAME MP3\">\n"
                   "<audiobitrates v=\"128000$128 kbps,192000$192 kbps\">\n<audiobitrate v=\"128000\">\n"
                   "<samplerates v=\"44100$44.1 kHz,48000$48 kHz\">\n<samplerate v=\"44100\">\n"
                   "<channels v=\"1$Mono,2$Stereo\">\n<channel v=\"2\">\n";
    // The Ogg profiles are appended after the MP3 one, so MP3 stays first whether or not they are
    // included.
    if (AWithOgg)
        text += "<Profile>\n"
                "<profilename v=\"Ogg Vorbis\">\n<formatext v=\".ogg\">\n<audiocodecname v=\"libvorbis\">\n"
                "<audiocodecs v=\"libvorbis$Vorbis\">\n"
                "<audiobitrates v=\"96000$96 kbps,128000$128 kbps\">\n<audiobitrate v=\"128000\">\n"
                "<samplerates v=\"22050$22 kHz,44100$44.1 kHz\">\n<samplerate v=\"44100\">\n"
                "<channels v=\"1$Mono,2$Stereo\">\n<channel v=\"2\">\n"
                "<Profile>\n"
                "<profilename v=\"Ogg small\">\n<formatext v=\".ogg\">\n<audiocodecname v=\"libvorbis\">\n"
                "<audiocodecs v=\"libvorbis$Vorbis\">\n"
                "<audiobitrates v=\"64000$64 kbps\">\n<audiobitrate v=\"64000\">\n"
                "<samplerates v=\"22050$22 kHz\">\n<samplerate v=\"22050\">\n"
                "<channels v=\"1$Mono\">\n<channel v=\"1\">\n";
    // No profile tag is closed; only the set itself is.
    text += "</ProfileSet>\n";
    const QString file = ADir + "formats.dat";
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    // Writes the encoded bytes, not the plain text built above.
    f.write(EncodeCatalogue(text));
    return file;
}

}  // namespace vt::test
