// Draws the pictures that the Tango theme has no counterpart for: the program icon, the logo and
// the two polling actions "resume" and "restart". Run once and commit the PNGs; the colours follow
// the Tango palette so the drawn icons sit well beside the copied ones.

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "command_line/CommandLine.h"

namespace {

// QColor needs no application object, so these constants may be built before main() creates one.
const QColor aluminiumDark(0x2e, 0x34, 0x36);
const QColor aluminiumMid(0x55, 0x57, 0x53);
const QColor aluminiumLight(0x88, 0x8a, 0x85);
const QColor skyBlueDark(0x20, 0x4a, 0x87);
const QColor skyBlue(0x34, 0x65, 0xa4);
const QColor cellGreen(173, 255, 132);
const QColor cellYellow(255, 255, 132);
const QColor cellRed(255, 132, 132);
const QColor cellBlue(132, 132, 255);
const QColor orange(0xf5, 0x79, 0x00);
const QColor orangeDark(0xce, 0x5c, 0x00);
const QColor scarlet(0xcc, 0x00, 0x00);

// A new QImage has undefined pixels; without the fill, the parts that a drawing leaves open would
// show garbage instead of being transparent.
QImage blank(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// A small installation grid: the program's own picture of itself.
void drawGridPicture(QPainter& p, int size, qreal cell, qreal gap) {
    // The margin that centres three cells and two gaps: (16 - 12 - 1) / 2 = 1.5 for the icon, (48
    // - 36 - 4) / 2 = 4 for the logo.
    const qreal frame = (size - 3 * cell - 2 * gap) / 2.0;
    QLinearGradient background(0, 0, 0, size);
    background.setColorAt(0, skyBlue);
    background.setColorAt(1, skyBlueDark);
    p.setPen(QPen(aluminiumDark, 1));
    p.setBrush(background);
    const qreal radius = size / 8.0;
    // A pen 1 wide is centred on the outline, so the inset of 0.5 keeps the whole stroke inside
    // the image.
    p.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), radius, radius);
    const QColor cells[3][3] = {{cellGreen, cellGreen, cellGreen},
                                {cellGreen, cellRed, cellGreen},
                                {cellYellow, cellGreen, cellBlue}};
    // An outline would widen the cells and eat into the gaps, which are only 0.5 wide in the small
    // icon.
    p.setPen(Qt::NoPen);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            p.setBrush(cells[r][c]);
            p.drawRect(QRectF(frame + c * (cell + gap), frame + r * (cell + gap), cell, cell));
        }
    }
}

// Drawn without antialiasing, unlike the other pictures, so edges that fall on half pixels, such
// as 1.5 and 10.5, come out hard and not blended.
QImage appIcon() {
    QImage image = blank(16);
    QPainter p(&image);
    drawGridPicture(p, 16, 4, 0.5);
    return image;
}

QImage logo() {
    QImage image = blank(48);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawGridPicture(p, 48, 12, 2);
    return image;
}

QImage resume() {
    QImage image = blank(16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 2, 0, 14);
    fill.setColorAt(0, aluminiumLight);
    fill.setColorAt(1, aluminiumMid);
    p.setPen(QPen(aluminiumDark, 1));
    p.setBrush(fill);
    // The bar and the triangle are both centred on y = 8: 3.5 to 12.5 and 2.5 to 13.5.
    p.drawRect(QRectF(2.5, 3.5, 3, 9));
    p.drawPolygon(QPolygonF({QPointF(7.5, 2.5), QPointF(14.0, 8.0), QPointF(7.5, 13.5)}));
    return image;
}

QImage restart() {
    QImage image = blank(16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Two half circles chasing each other, cut through by a red stroke: the polling loop is
    // broken and started again.
    const QRectF ring(2.5, 2.5, 11, 11);
    // Flat caps end the arcs exactly at their angles, where the arrowheads are put.
    QPen arcPen(orangeDark, 2.6, Qt::SolidLine, Qt::FlatCap);
    p.setPen(arcPen);
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The
    // arcs run from 110 to 240 and from 290 to 420, which is 60, leaving two gaps of 50 degrees
    // for the heads.
    p.drawArc(ring, 110 * 16, 130 * 16);
    p.drawArc(ring, 290 * 16, 130 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(orange);
    // Draws a triangle with its base, 6 wide, centred on the given point and its apex 3.2 further
    // along the angle. The sine is negated because y grows downwards: 330 degrees gives about
    // (0.87, 0.5), right and down.
    const auto head = [&p](QPointF tip, qreal angleDeg) {
        const qreal a = angleDeg * M_PI / 180.0;
        const QPointF dir(std::cos(a), -std::sin(a));
        const QPointF normal(-dir.y(), dir.x());
        p.drawPolygon(QPolygonF({tip + dir * 3.2, tip + normal * 3.0, tip - normal * 3.0}));
    };
    // The tips sit at the arcs' ends (240 and 60 degrees); the heads point along the motion.
    head(QPointF(8 + 5.5 * std::cos(240 * M_PI / 180), 8 - 5.5 * std::sin(240 * M_PI / 180)), 330);
    // The ring has its centre at (8, 8) and a radius of 5.5, so this end lies at about (10.75,
    // 3.24). The direction is the tangent, 60 + 90 = 150.
    head(QPointF(8 + 5.5 * std::cos(60 * M_PI / 180), 8 - 5.5 * std::sin(60 * M_PI / 180)), 150);
    p.setPen(QPen(scarlet, 1.6, Qt::SolidLine, Qt::RoundCap));
    // Drawn last, so that it lies over the arcs and the heads.
    p.drawLine(QPointF(4, 12), QPointF(12, 4));
    return image;
}

bool save(const QImage& image, const QString& path) {
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to happen before QGuiApplication is constructed, which is when the platform plugin is
    // chosen. A value the user has set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    std::string folder;
    command_line::CommandLine line(
        "kestrava_draw_icons",
        "Draws the program icon, the logo and the two polling actions into the res folder.", 2);
    line.app()
        .add_option("res-folder", folder, "the res folder of the source tree")
        ->type_name("")
        ->required();
    if (const std::optional<int> status = line.parse(argc, argv)) {
        return *status;
    }
    const QDir res(QString::fromLocal8Bit(folder.c_str()));
    // QImage::save() creates no folders, so 16x16 has to exist in the given folder.
    bool ok = save(appIcon(), res.filePath("16x16/appIcon16x16.png"));
    // save() stands left of && so that it runs even after an earlier failure; one run then names
    // each picture that cannot be written.
    ok = save(resume(), res.filePath("16x16/media-playback-resume.png")) && ok;
    ok = save(restart(), res.filePath("16x16/not-synchronized.png")) && ok;
    ok = save(logo(), res.filePath("Logo.png")) && ok;
    return ok ? 0 : 1;
}
