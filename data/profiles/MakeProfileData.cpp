// Build-time tool for the files beside the executable in velotune-profiles:
//   velotune-mkdata catalogue FORMATS.txt FORMATS.dat   the complemented catalogue
//   velotune-mkdata pictures FOLDER                     gs.bmp and logo.bmp, drawn here
// The pictures are drawn with plain shapes and a pixel font of our own, so they come out
// the same on every machine and need no font files.
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <cstdio>
#include <cstring>
#include <map>

#include "app/Profiles.h"

namespace {

// 5 x 7 glyphs, rows from the top, '#' lit.
const std::map<char, const char*> Glyphs = {
    {'A', ".###.#...##...#######...##...##...#"},
    {'a', "...........###.....#.#####...#.####"},
    {'d', "....#....#.#####...##...##...#.####"},
    {'e', "...........###.#...#######.....###."},
    {'f', "..##..#...####..#....#....#....#..."},
    {'i', "..#........##....#....#....#...###."},
    {'l', ".##....#....#....#....#....#...###."},
    {'n', "..........####.#...##...##...##...#"},
    {'o', "...........###.#...##...##...#.###."},
    {'r', "..........#.##.##..##....#....#...."},
    {'s', "...........#####.....###.....#####."},
    {'t', ".#....#...####..#....#....#..#..##."},
    {'u', "..........#...##...##...##..##.##.#"},
    {'v', "..........#...##...##...#.#.#...#.."},
    {' ', "..................................."},
};

// Text in the pixel font at (AX, AY), each pixel a square of ASize.
void DrawPixelText(QPainter& APainter, const char* AText, int AX, int AY, int ASize, const QColor& AColor) {
    // Each character moves the pen six squares, five for the glyph and one for the gap. A
    // character with no glyph is skipped but still takes its place, because the move sits in the
    // loop's step.
    for (const char* p = AText; *p; ++p, AX += 6 * ASize) {
        const auto g = Glyphs.find(*p);
        if (g == Glyphs.end()) continue;
        const char* rows = g->second;
        // Index i lights column i % 5 of row i / 5, so index 12 is the third column of the third
        // row. The cap at 35 stops a longer string from drawing below the seventh row.
        const size_t n = std::strlen(rows);
        for (size_t i = 0; i < n && i < 35; ++i)
            if (rows[i] == '#')
                APainter.fillRect(AX + static_cast<int>(i % 5) * ASize, AY + static_cast<int>(i / 5) * ASize, ASize,
                                  ASize, AColor);
    }
}

// Six squares per character, less the last one's trailing gap. For example, 24 characters at size
// 2 are 286 wide, centred in 400 at x (400 - 286) / 2 = 57.
int PixelTextWidth(const char* AText, int ASize) {
    return static_cast<int>(std::strlen(AText)) * 6 * ASize - ASize;
}

// A pair of beamed eighth notes with their heads at (AX, AY).
void DrawNotes(QPainter& APainter, qreal AX, qreal AY, qreal AScale, const QColor& AColor) {
    // The save and restore around the figure give the caller back its transform, pen and brush;
    // the shapes below are in note units before scaling.
    APainter.save();
    APainter.translate(AX, AY);
    APainter.scale(AScale, AScale);
    APainter.setPen(Qt::NoPen);
    APainter.setBrush(AColor);
    for (qreal x : {0.0, 40.0}) {
        // Each head has its own save and restore, so the tilt applies to the ellipse only and the
        // stem stays upright.
        APainter.save();
        APainter.translate(x, 0);
        APainter.rotate(-20);
        APainter.drawEllipse(QRectF(-11, -8, 22, 16));
        APainter.restore();
        APainter.drawRect(QRectF(x + 7, -58, 5, 58));
    }
    // The beam is a parallelogram 12 units high joining both stem tops, rising 8 units to the
    // right stem's outer edge at 52.
    QPainterPath beam;
    beam.moveTo(7, -58);
    beam.lineTo(52, -66);
    beam.lineTo(52, -54);
    beam.lineTo(7, -46);
    beam.closeSubpath();
    APainter.drawPath(beam);
    APainter.restore();
}

QImage GettingStarted() {
    QImage image(400, 260, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient back(0, 0, 0, 260);
    back.setColorAt(0, QColor(0x26, 0x2d, 0x3a));
    back.setColorAt(1, QColor(0x16, 0x1a, 0x22));
    p.fillRect(image.rect(), back);

    // The drop area, dashed.
    QPen dash(QColor(0x6f, 0x86, 0xa8), 3, Qt::DashLine, Qt::RoundCap);
    p.setPen(dash);
    p.setBrush(QColor(0x2c, 0x35, 0x45));
    // The drop area spans x 40 to 360 and y 24 to 194; the caption row at y 216 lies below it.
    p.drawRoundedRect(QRectF(40, 24, 320, 170), 18, 18);

    const QColor accent(0xf2, 0x9d, 0x38);
    DrawNotes(p, 168, 140, 1.1, accent);

    // The add sign.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x4c, 0xb0, 0x6e));
    p.drawEllipse(QPointF(262, 146), 22, 22);
    p.setBrush(Qt::white);
    // Both bars are centred on the circle's centre (262, 146): the horizontal one covers 250 to
    // 274 by 143 to 149, the vertical one the same turned upright.
    p.drawRoundedRect(QRectF(250, 143, 24, 6), 2, 2);
    p.drawRoundedRect(QRectF(259, 134, 6, 24), 2, 2);

    const char* text = "Add audio files to start";
    DrawPixelText(p, text, (400 - PixelTextWidth(text, 2)) / 2, 216, 2, QColor(0xe8, 0xec, 0xf2));
    p.end();
    return image;
}

QImage Logo() {
    QImage image(96, 96, QImage::Format_RGB32);
    image.fill(QColor(0x16, 0x1a, 0x22));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient face(0, 0, 96, 96);
    face.setColorAt(0, QColor(0xf2, 0x9d, 0x38));
    face.setColorAt(1, QColor(0xd0, 0x5a, 0x2a));
    p.setPen(Qt::NoPen);
    p.setBrush(face);
    p.drawRoundedRect(QRectF(4, 4, 88, 88), 20, 20);

    // A V made of level bars, as a meter shows a sound.
    p.setBrush(Qt::white);
    const int heights[] = {10, 18, 26, 34, 26, 18, 10};
    for (int i = 0; i < 7; ++i) {
        // Tops climb 7 a bar and, past the middle, fall back 14 a bar: 18, 25, 32, 39, 32, 25, 18.
        // With the heights this puts the bottoms at 28, 43, 58, 73, 58, 43, 28, deepest in the
        // middle.
        const qreal x = 17 + i * 9, top = 18 + i * 7.0 - (i > 3 ? (i - 3) * 14.0 : 0);
        p.drawRoundedRect(QRectF(x, top, 6, heights[i]), 3, 3);
    }
    // Eight characters at size 1 are 47 wide, so the word starts at (96 - 47) / 2 = 24.
    DrawPixelText(p, "velotune", (96 - PixelTextWidth("velotune", 1)) / 2, 80, 1, Qt::white);
    p.end();
    return image;
}

int Catalogue(const char* AIn, const char* AOut) {
    QFile in(QString::fromLocal8Bit(AIn));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "velotune-mkdata: cannot read %s\n", AIn);
        return 1;
    }
    // The text is parsed only to check it; what gets written is the encoding of the text itself,
    // not of the parsed profiles.
    const QString text = QString::fromUtf8(in.readAll());
    std::vector<vt::TProfile> profiles;
    QString error;
    // A catalogue that parses but holds no profile also fails; it is reported as "no profile" when
    // the parser left no message.
    if (!vt::ParseCatalogue(text, profiles, &error) || profiles.empty()) {
        std::fprintf(stderr, "velotune-mkdata: %s: %s\n", AIn,
                     profiles.empty() && error.isEmpty() ? "no profile" : qPrintable(error));
        return 1;
    }
    QFile out(QString::fromLocal8Bit(AOut));
    const QByteArray bytes = vt::EncodeCatalogue(text);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size() || !out.flush()) {
        std::fprintf(stderr, "velotune-mkdata: cannot write %s\n", AOut);
        return 1;
    }
    return 0;
}

int Pictures(const char* AFolder) {
    const QString folder = QString::fromLocal8Bit(AFolder) + u'/';
    // Both pictures are drawn before the first save, and saving stops at the first file that
    // cannot be written.
    for (const auto& [name, image] : {std::pair{"gs.bmp", GettingStarted()}, std::pair{"logo.bmp", Logo()}}) {
        if (!image.save(folder + QLatin1String(name), "BMP")) {
            std::fprintf(stderr, "velotune-mkdata: cannot write %s%s\n", AFolder, name);
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The argument count must match exactly; any other form prints the usage and exits with 2.
    if (argc == 4 && std::strcmp(argv[1], "catalogue") == 0) return Catalogue(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "pictures") == 0) return Pictures(argv[2]);
    std::fprintf(stderr, "usage: velotune-mkdata catalogue FORMATS.txt FORMATS.dat | pictures FOLDER\n");
    return 2;
}
