// SPDX-License-Identifier: MIT
// Draws the program's artwork into the folder given as the only argument:
//   logo.jpg         221 x 256, the logo: a glowing nixie tube
//   clock64.png      64 x 64, 32 bits per pixel, the window icon: a clock face
//   glowtick32.png   32 x 32, 16 colours (4-bit palette), the program icon
//   icons/glowtick-<n>.png, n = 16, 48, 64, 128, 256, and icons/glowtick.svg: the desktop's
//                    icons, the logo's nixie tube alone (the 32 x 32 one is the program icon)
// The outputs are committed; run this only to change them (it needs Qt SVG, qt6-svg-dev):
//   cmake --build build --target glowtick_artwork && build/app/glowtick_artwork resources
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSvgGenerator>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace
{

// The digit cathodes, as wire shapes in a box 44 wide and 90 high around (0, 0).
QPainterPath Digit(int digit)
{
    // Digits without a case here give an empty path, and drawing that paints nothing. The y axis
    // points down, so -45 is the top of a digit and 45 its foot.
    QPainterPath p;
    switch (digit) {
    case 0:
        p.addEllipse(QRectF(-21, -45, 42, 90));
        break;
    case 1:
        p.moveTo(-9, -35);
        p.lineTo(1, -45);
        p.lineTo(1, 45);
        break;
    case 2:
        p.moveTo(-20, -24);
        // A cubic curve does not reach its control points: halfway along, y is (2 * -24 + 6 * -52)
        // / 8 = -45, so the bow just touches the top of the box.
        p.cubicTo(-20, -52, 21, -52, 21, -24);
        p.cubicTo(21, -2, -21, 18, -21, 45);
        p.lineTo(22, 45);
        break;
    case 3:
        p.moveTo(-19, -45);
        p.lineTo(20, -45);
        p.lineTo(-2, -8);
        p.cubicTo(18, -10, 23, 8, 22, 18);
        p.cubicTo(20, 50, -14, 52, -22, 32);
        break;
    case 5:
        p.moveTo(19, -45);
        p.lineTo(-16, -45);
        p.lineTo(-19, -6);
        p.cubicTo(-6, -16, 22, -13, 22, 16);
        p.cubicTo(22, 50, -15, 52, -22, 32);
        break;
    case 6:
        p.moveTo(15, -45);
        // The stem ends at (-22, 18), where the loop's ellipse (y -10 to 45) has its leftmost
        // point, so the two parts join without a visible gap.
        p.cubicTo(-10, -30, -22, -5, -22, 18);
        p.addEllipse(QRectF(-22, -10, 44, 55));
        break;
    case 8:
        // The two loops meet at y = -5, the lower edge of the upper ellipse and the upper edge of
        // the lower one.
        p.addEllipse(QRectF(-17, -45, 34, 40));
        p.addEllipse(QRectF(-21, -5, 42, 50));
        break;
    default:
        break;
    }
    return p;
}

// Paints from back to front: night and halo, glass, what is inside the glass, reflections,
// outline, pins, base, caption. Each layer is blended over the ones before it, so the order is
// part of the picture.
QImage Logo()
{
    const QSize size(221, 256);
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient night(0, 0, 0, size.height());
    night.setColorAt(0, QColor(24, 16, 12));
    night.setColorAt(1, QColor(6, 4, 3));
    // This fill is opaque and covers the whole picture; a new QImage holds undefined pixels until
    // something is painted over them.
    p.fillRect(image.rect(), night);

    // The window's port choice and buttons lie over x 72 to 153, y 32 to 129 of the picture:
    // the name stands above them and the tube below them.
    const QPointF centre(110.5, 184);
    // The halo fades to alpha 0 at 130 pixels from the centre. Beyond its last stop a gradient
    // repeats that stop's colour, so filling the whole picture leaves the far corners as they
    // were.
    QRadialGradient halo(centre, 130);
    halo.setColorAt(0, QColor(255, 110, 20, 70));
    halo.setColorAt(0.5, QColor(255, 80, 10, 20));
    halo.setColorAt(1, QColor(255, 80, 10, 0));
    p.fillRect(image.rect(), halo);

    // The glass envelope: a cylinder with a domed top.
    const qreal left = 58, right = 163, top = 132, bottom = 222;
    QPainterPath glass;
    glass.moveTo(left, bottom);
    glass.lineTo(left, top + 40);
    // The controls lie at top - 6 = 126 and the ends at top + 40 = 172, so the dome's highest
    // point is (2 * 172 + 6 * 126) / 8 = 137.5, a little below `top`.
    glass.cubicTo(left, top - 6, right, top - 6, right, top + 40);
    glass.lineTo(right, bottom);
    glass.closeSubpath();

    QLinearGradient tint(left, 0, right, 0);
    tint.setColorAt(0, QColor(150, 170, 190, 60));
    tint.setColorAt(0.5, QColor(60, 40, 30, 30));
    tint.setColorAt(1, QColor(150, 170, 190, 50));
    p.fillPath(glass, tint);

    p.save();
    // Everything up to the matching restore() is cut at the glass, so the glow, the mesh and the
    // reflections may be drawn larger than the tube.
    p.setClipPath(glass);

    // The silvery getter flash under the dome.
    QLinearGradient getter(0, top, 0, top + 20);
    getter.setColorAt(0, QColor(190, 190, 200, 140));
    getter.setColorAt(1, QColor(190, 190, 200, 0));
    p.fillRect(QRectF(left, top, right - left, 20), getter);

    QRadialGradient inner(centre, 60);
    inner.setColorAt(0, QColor(255, 120, 30, 90));
    inner.setColorAt(1, QColor(255, 90, 20, 0));
    p.fillPath(glass, inner);

    p.translate(centre);
    // The scale applies to pen widths too: a digit 90 high becomes 64.8 pixels, and the widest
    // glow stroke of 30 becomes 21.6.
    p.scale(0.72, 0.72);
    p.setBrush(Qt::NoBrush);
    // The unlit cathodes go first, so that the glow of the lit digit lies over them.
    for (const int unlit : {0, 3, 8, 6, 5}) {
        p.setPen(QPen(QColor(110, 90, 75, 90), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(Digit(unlit));
    }
    const QPainterPath lit = Digit(2);
    struct Stroke {
        qreal width;
        QColor colour;
    };
    // Widest and faintest first: each narrower, more opaque stroke covers the middle of the one
    // before, which builds a soft edge around a nearly white core.
    const std::array<Stroke, 6> glow{{
        {30, QColor(255, 70, 0, 14)},
        {20, QColor(255, 80, 0, 26)},
        {13, QColor(255, 95, 10, 50)},
        {8.5, QColor(255, 110, 20, 110)},
        {5, QColor(255, 150, 50, 235)},
        {2.2, QColor(255, 230, 180, 255)},
    }};
    for (const Stroke& s : glow) {
        p.setPen(QPen(s.colour, s.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(lit);
    }
    // Back to picture coordinates for the mesh. Only the transformation is reset; the clip to the
    // glass stays in force.
    p.resetTransform();

    // The anode mesh in front of the digits.
    p.setPen(QPen(QColor(20, 14, 10, 100), 0.7));
    const qreal cell = 8;
    // Rows are 8 * 0.866 = 6.9 pixels apart and odd rows shift by half a cell, which gives a
    // honeycomb. The last row lies at about y = 236, below the glass, where the clip cuts it off.
    for (int row = 0; row < 14; ++row) {
        const qreal y = top + 14 + row * cell * 0.866;
        const qreal shift = (row % 2) * cell / 2;
        // Starting a cell to the left and ending a cell to the right leaves no bare strip at
        // either edge, in shifted rows as well.
        for (qreal x = left - cell + shift; x < right + cell; x += cell) {
            QPolygonF hex;
            for (int k = 0; k < 6; ++k) {
                // Starting at 30 degrees puts a corner at the top and bottom of each hexagon. With
                // a radius of 8 / 1.9 = 4.2 it is 7.3 wide, so neighbours 8 apart do not touch.
                const qreal a = (60.0 * k + 30.0) * M_PI / 180.0;
                hex << QPointF(x + cell / 1.9 * std::cos(a), y + cell / 1.9 * std::sin(a));
            }
            p.drawPolygon(hex);
        }
    }

    // Reflections on the glass.
    QLinearGradient shine(left, 0, left + 22, 0);
    shine.setColorAt(0, QColor(255, 255, 255, 0));
    shine.setColorAt(0.45, QColor(255, 255, 255, 70));
    shine.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(QRectF(left + 4, top + 14, 22, bottom - top - 18), shine);
    QLinearGradient glint(right - 16, 0, right - 6, 0);
    glint.setColorAt(0, QColor(255, 255, 255, 0));
    glint.setColorAt(0.5, QColor(255, 255, 255, 40));
    glint.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(QRectF(right - 16, top + 22, 10, bottom - top - 32), glint);
    // Ends the clip before the outline is drawn; with it, the outer half of the outline's pen
    // width would be cut away.
    p.restore();

    p.setPen(QPen(QColor(200, 210, 220, 110), 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(glass);
    // The sealed tip on the dome.
    p.setBrush(QColor(170, 180, 190, 120));
    // The tip reaches from y = 132 to 141 and so straddles the dome's highest point at 137.5.
    p.drawRoundedRect(QRectF(centre.x() - 4, top, 8, 9), 3, 3);

    // The base and its pins.
    p.setPen(Qt::NoPen);
    // The pins start at y = 236 and the base, painted after them, ends at 238, so it hides their
    // upper ends.
    for (int pin = 0; pin < 6; ++pin) {
        // Spreads six pins evenly between 14 pixels inside either edge: x = 72, 87.4 and so on up
        // to 149.
        const qreal x = left + 14 + pin * (right - left - 28) / 5;
        QLinearGradient metal(x - 1.5, 0, x + 1.5, 0);
        metal.setColorAt(0, QColor(110, 110, 115));
        metal.setColorAt(0.5, QColor(220, 220, 225));
        metal.setColorAt(1, QColor(90, 90, 95));
        p.fillRect(QRectF(x - 1.5, bottom + 14, 3, 18), metal);
    }
    QLinearGradient bakelite(left, 0, right, 0);
    bakelite.setColorAt(0, QColor(30, 22, 18));
    bakelite.setColorAt(0.35, QColor(78, 60, 48));
    bakelite.setColorAt(1, QColor(22, 16, 13));
    p.setBrush(bakelite);
    // The base starts 4 pixels above the glass's lower edge and therefore covers the straight line
    // that closes the outline.
    p.drawRoundedRect(QRectF(left - 3, bottom - 4, right - left + 6, 20), 4, 4);

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(17);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    p.setFont(font);
    const QRectF caption(0, 5, size.width(), 22);
    p.setPen(QColor(255, 100, 20, 90));
    // A dim copy one pixel lower goes first and shows as a faint glow below the bright letters.
    p.drawText(caption.translated(0, 1), Qt::AlignCenter, QStringLiteral("GLOWTICK"));
    p.setPen(QColor(255, 170, 80));
    p.drawText(caption, Qt::AlignCenter, QStringLiteral("GLOWTICK"));
    return image;
}

// The logo's tube alone, for the desktop's icons: drawn in a 256 x 256 box, scaled to `size`.
// Below 256 pixels strokes are kept at least about a pixel and a half wide, so the lit digit still
// reads at 16 x 16; the unlit digits are left out where they would only be noise.
void DrawTubeIcon(QPainter& p, int size)
{
    // At size 16 this is 16 units, at 256 it is 1. Widths below are given as the larger of a fixed
    // width and a multiple of `pixel`, so they cannot shrink away in small icons.
    const qreal pixel = 256.0 / size; // one output pixel in the box's units
    p.save();
    p.scale(size / 256.0, size / 256.0);
    p.setRenderHint(QPainter::Antialiasing);

    const qreal left = 64, right = 192, top = 14, bottom = 206;
    const QPointF centre(128, 124);
    QPainterPath glass;
    glass.moveTo(left, bottom);
    glass.lineTo(left, top + 52);
    // As in the logo, the dome stays below its control points: its highest point is (2 * 66 + 6 *
    // 6) / 8 = 21, inside the tip drawn later from y = 12 to 26.
    glass.cubicTo(left, top - 8, right, top - 8, right, top + 52);
    glass.lineTo(right, bottom);
    glass.closeSubpath();

    QLinearGradient inside(left, 0, right, 0);
    inside.setColorAt(0, QColor(40, 34, 36));
    inside.setColorAt(0.5, QColor(20, 13, 10));
    inside.setColorAt(1, QColor(36, 32, 36));
    p.fillPath(glass, inside);
    QRadialGradient inner(centre, 80);
    inner.setColorAt(0, QColor(255, 110, 20, 110));
    inner.setColorAt(1, QColor(255, 90, 20, 0));
    p.fillPath(glass, inner);

    p.save();
    p.translate(centre);
    p.scale(1.15, 1.15);
    p.setBrush(Qt::NoBrush);
    // Of the sizes main() asks for, only 16 falls below this limit.
    if (size >= 48) {
        for (const int unlit : {0, 3, 8, 6, 5}) {
            p.setPen(QPen(QColor(120, 96, 80, 110), std::max(2.6, 0.9 * pixel), Qt::SolidLine,
                          Qt::RoundCap, Qt::RoundJoin));
            p.drawPath(Digit(unlit));
        }
    }
    const QPainterPath lit = Digit(2);
    // At size 16 the core is 1.4 * 16 = 22.4 units; after the scales of 1.15 and 16 / 256 that is
    // 1.6 output pixels. From about size 112 upwards the fixed 3.2 is the larger.
    const qreal core = std::max(3.2, 1.4 * pixel);
    struct Stroke {
        qreal width;
        QColor colour;
    };
    // The widths are multiples of the core, so the glow keeps its proportions when a small size
    // forces the core wider.
    const std::array<Stroke, 5> glow{{
        {core * 7, QColor(255, 70, 0, 22)},
        {core * 4.4, QColor(255, 85, 5, 45)},
        {core * 2.8, QColor(255, 105, 15, 105)},
        {core * 1.7, QColor(255, 150, 50, 235)},
        {core, QColor(255, 230, 180, 255)},
    }};
    for (const Stroke& s : glow) {
        p.setPen(QPen(s.colour, s.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(lit);
    }
    p.restore();

    // A reflection down the left of the glass.
    QLinearGradient shine(left + 6, 0, left + 30, 0);
    shine.setColorAt(0, QColor(255, 255, 255, 0));
    shine.setColorAt(0.45, QColor(255, 255, 255, 60));
    shine.setColorAt(1, QColor(255, 255, 255, 0));
    // No clip is set in this function; the rectangle, x 70 to 94 and y 54 to 194, lies within the
    // glass by its own measures.
    p.fillRect(QRectF(left + 6, top + 40, 24, bottom - top - 52), shine);

    p.setPen(QPen(QColor(200, 210, 220, 200), std::max(2.5, 1.0 * pixel)));
    p.setBrush(Qt::NoBrush);
    p.drawPath(glass);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(170, 180, 190, 200));
    p.drawRoundedRect(QRectF(centre.x() - 7, top - 2, 14, 14), 5, 5);

    // The pins, then the bakelite base over their tops.
    for (int pin = 0; pin < 6; ++pin) {
        const qreal x = left + 16 + pin * (right - left - 32) / 5;
        // At size 16 this gives 19.2 units, exactly the distance between pins, so they run
        // together into one band; at 48 it is 6.4 and they stand apart.
        const qreal w = std::max(5.0, 1.2 * pixel);
        QLinearGradient metal(x - w / 2, 0, x + w / 2, 0);
        metal.setColorAt(0, QColor(110, 110, 115));
        metal.setColorAt(0.5, QColor(225, 225, 230));
        metal.setColorAt(1, QColor(90, 90, 95));
        // The pins run from y = 226 to the box's lower edge at 256; the base ends at 230 and
        // covers their first 4 units.
        p.fillRect(QRectF(x - w / 2, bottom + 20, w, 30), metal);
    }
    QLinearGradient bakelite(left, 0, right, 0);
    bakelite.setColorAt(0, QColor(45, 33, 26));
    bakelite.setColorAt(0.35, QColor(96, 74, 58));
    bakelite.setColorAt(1, QColor(34, 25, 20));
    p.setBrush(bakelite);
    p.drawRoundedRect(QRectF(left - 6, bottom - 6, right - left + 12, 30), 6, 6);
    p.restore();
}

QImage TubeIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    // A new image's pixels are undefined, and the drawing leaves the surroundings of the tube
    // untouched, so they must be made transparent first.
    image.fill(Qt::transparent);
    QPainter p(&image);
    DrawTubeIcon(p, size);
    return image;
}

bool WriteTubeSvg(const QString& path)
{
    QSvgGenerator svg;
    // File name, size and view box have to be set before the painter begins; the generator does
    // not accept changes while it is being painted on.
    svg.setFileName(path);
    svg.setSize(QSize(256, 256));
    svg.setViewBox(QRect(0, 0, 256, 256));
    svg.setTitle(QStringLiteral("Glowtick"));
    svg.setDescription(QStringLiteral("A nixie tube showing a glowing 2"));
    // The painter is made without a device so that the result of begin() can be tested, for
    // instance when the file cannot be opened.
    QPainter p;
    if (!p.begin(&svg))
        return false;
    // Size 256 makes the scale 1, so the SVG holds the drawing in the box's own units, matching
    // the view box.
    DrawTubeIcon(p, 256);
    return p.end();
}

void DrawHand(QPainter& p, qreal angleDegrees, qreal length, qreal width, const QColor& colour)
{
    // Expects the origin at the clock's centre. The hand is drawn pointing up and turned clockwise
    // from twelve, with a tail of 18 % of its length behind the pivot; save and restore keep the
    // rotation from adding to the next hand's.
    p.save();
    p.rotate(angleDegrees);
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(0, length * 0.18), QPointF(0, -length));
    p.restore();
}

QImage ClockFace()
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(32, 32);

    QLinearGradient rim(-30, -30, 30, 30);
    rim.setColorAt(0, QColor(230, 150, 70));
    rim.setColorAt(1, QColor(120, 55, 15));
    p.setPen(Qt::NoPen);
    p.setBrush(rim);
    // The face, radius 26, is painted over this disc, which leaves a rim 4.5 pixels wide.
    p.drawEllipse(QPointF(0, 0), 30.5, 30.5);

    QRadialGradient face(QPointF(-8, -10), 38);
    face.setColorAt(0, QColor(255, 253, 246));
    face.setColorAt(1, QColor(228, 222, 208));
    p.setBrush(face);
    p.drawEllipse(QPointF(0, 0), 26, 26);

    for (int mark = 0; mark < 12; ++mark) {
        p.save();
        p.rotate(mark * 30.0);
        // Marks 0, 3, 6 and 9 are thicker and 6 pixels long; the others are 3.5 pixels long.
        const bool quarter = mark % 3 == 0;
        p.setPen(QPen(QColor(40, 30, 25), quarter ? 3.0 : 1.6, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(0, -23.5), QPointF(0, quarter ? -17.5 : -20.0));
        p.restore();
    }
    // The hands show 10:10:35. The hour hand moves on half a degree per minute, so it stands at
    // 300 + 5 = 305 degrees; the minute hand is at 60 and the second hand at 210.
    DrawHand(p, 10 * 30.0 + 10 * 0.5, 13, 3.4, QColor(35, 28, 24));
    DrawHand(p, 10 * 6.0, 19, 2.4, QColor(35, 28, 24));
    DrawHand(p, 35 * 6.0, 20, 1.1, QColor(220, 80, 10));
    p.setBrush(QColor(220, 80, 10));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(0, 0), 2.4, 2.4);
    return image;
}

// The program icon's palette: index 0 is transparent.
constexpr std::array<QRgb, 16> IconPalette{
    0x00000000, 0xff000000, 0xff2a1a10, 0xff4a3426, 0xff6e6e74, 0xffa8b0b8, 0xffd8dde2, 0xffffffff,
    0xff5a1800, 0xff9a3000, 0xffd04a00, 0xffff6a00, 0xffff9a30, 0xffffc878, 0xfffff0d0, 0xff1c2838,
};

QImage ProgramIconArt()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath glass;
    glass.moveTo(8, 27);
    glass.lineTo(8, 9);
    glass.cubicTo(8, 1, 24, 1, 24, 9);
    glass.lineTo(24, 27);
    glass.closeSubpath();
    // The colours of this drawing are all entries of IconPalette, so solid areas survive the later
    // conversion exactly and only smoothed edges have to be matched to a nearby entry.
    p.fillPath(glass, QColor(0x1c, 0x28, 0x38));
    p.setPen(QPen(QColor(0xa8, 0xb0, 0xb8), 1));
    p.drawPath(glass);
    p.translate(16, 15.5);
    // The digit becomes about 15 pixels high, and the strokes of 20 and 9 become 3.4 and 1.5
    // pixels wide.
    p.scale(0.17, 0.17);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0xd0, 0x4a, 0x00), 20, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(Digit(2));
    p.setPen(QPen(QColor(0xff, 0xc8, 0x78), 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(Digit(2));
    p.resetTransform();
    p.fillRect(QRectF(6, 26, 20, 4), QColor(0x4a, 0x34, 0x26));
    return image;
}

// The CRC-32 that PNG requires, computed bit by bit with the reflected polynomial; a table would
// gain nothing for data this small.
quint32 Crc32(const QByteArray& data)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : data) {
        // The cast keeps a byte above 0x7f from being sign-extended, which would flip the upper 24
        // bits of the sum as well.
        crc ^= static_cast<quint8>(byte);
        // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial
        // is applied only for a set bit, without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void AppendChunk(QByteArray& png, const char* type, const QByteArray& data)
{
    // The length counts the data alone, while the checksum covers type and data. `type` must have
    // four characters. IHDR with its 13 bytes of data thus takes 4 + 4 + 13 + 4 = 25 bytes.
    char length[4];
    qToBigEndian(static_cast<quint32>(data.size()), length);
    png.append(length, 4);
    const QByteArray body = QByteArray(type, 4) + data;
    png.append(body);
    char crc[4];
    qToBigEndian(Crc32(body), crc);
    png.append(crc, 4);
}

// Qt writes palette PNGs with 8 bits per pixel; a 16-colour icon is written here with 4.
QByteArray FourBitPng(const QImage& art)
{
    // The fixed table of 16 colours keeps every index below 16, which the packing into half bytes
    // relies on. Dithering is avoided, as its patterns would show as specks in so small a picture.
    const QImage indexed = art.convertToFormat(
        QImage::Format_Indexed8, QList<QRgb>(IconPalette.begin(), IconPalette.end()),
        Qt::ThresholdDither | Qt::ThresholdAlphaDither | Qt::AvoidDither);
    QByteArray png("\x89PNG\r\n\x1a\n", 8);

    // The last three bytes, compression, filter method and interlacing, stay 0: deflate, the
    // standard filters, no interlacing.
    QByteArray header(13, '\0');
    qToBigEndian(static_cast<quint32>(indexed.width()), header.data());
    qToBigEndian(static_cast<quint32>(indexed.height()), header.data() + 4);
    header[8] = 4; // bits per pixel
    header[9] = 3; // palette
    AppendChunk(png, "IHDR", header);

    // Both lists follow the order of the palette, since a pixel's index selects its colour in one
    // and its alpha in the other. PNG wants PLTE before tRNS and both before IDAT.
    QByteArray palette, alpha;
    for (const QRgb colour : IconPalette) {
        palette.append(static_cast<char>(qRed(colour)));
        palette.append(static_cast<char>(qGreen(colour)));
        palette.append(static_cast<char>(qBlue(colour)));
        alpha.append(static_cast<char>(qAlpha(colour)));
    }
    AppendChunk(png, "PLTE", palette);
    AppendChunk(png, "tRNS", alpha);

    QByteArray rows;
    for (int y = 0; y < indexed.height(); ++y) {
        // Each row begins with its filter type, so a row of 32 pixels takes 1 + 16 bytes and the
        // whole icon 544 before compression.
        rows.append('\0'); // no filter
        const uchar* line = indexed.constScanLine(y);
        // Two pixels share a byte, the left one in the high half: indices 5 and 10 give 0x5a. The
        // width must be even, as the icon's 32 is, because line[x + 1] is read for every pair.
        for (int x = 0; x < indexed.width(); x += 2)
            rows.append(static_cast<char>((line[x] << 4) | (line[x + 1] & 0x0f)));
    }
    // qCompress gives a zlib stream behind a 4-byte length of its own.
    AppendChunk(png, "IDAT", qCompress(rows, 9).mid(4));
    AppendChunk(png, "IEND", QByteArray());
    return png;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    // An existing file is emptied on opening, and a write of fewer bytes than given counts as a
    // failure.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char* argv[])
{
    // Has to come before the application object, which picks its platform plugin when constructed;
    // "offscreen" lets the program run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after the application object is made, because Qt takes the options it knows itself
    // out of argc and argv.
    if (argc != 2) {
        std::fputs("usage: glowtick_artwork FOLDER\n", stderr);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // The chain stops at the first failure. The folder itself must exist already, since logo.jpg
    // is written before any mkpath(); `icons` has to be made before the files that go into it.
    bool ok =
        Logo().save(out.filePath(QStringLiteral("logo.jpg")), "JPG", 92) &&
        ClockFace().save(out.filePath(QStringLiteral("clock64.png")), "PNG") &&
        WriteFile(out.filePath(QStringLiteral("glowtick32.png")), FourBitPng(ProgramIconArt())) &&
        out.mkpath(QStringLiteral("icons")) &&
        WriteTubeSvg(out.filePath(QStringLiteral("icons/glowtick.svg")));
    for (const int size : {16, 48, 64, 128, 256}) {
        // Covers a failure in the chain above as well as one of an earlier size; pictures already
        // written stay in place.
        if (!ok)
            break;
        ok = TubeIcon(size).save(out.filePath(QStringLiteral("icons/glowtick-%1.png").arg(size)),
                                 "PNG");
    }
    if (!ok) {
        std::fputs("glowtick_artwork: could not write the pictures\n", stderr);
        return 1;
    }
    return 0;
}
