/*
 * Checks a table widget that shows device states as coloured cells: blocks of nine rows, each with
 * a header row of 32 addresses and eight state rows below it, with labels in column 0. The
 * data-driven tests build a fresh view, choose the layout, drive it through the call() dispatcher
 * and compare snapshots of the state cells taken before and after, so a stray repaint is caught as
 * well as a missing one. The later tests show the window and check real pixels, mouse hover,
 * clicks and arrow keys. The layout has to be chosen before anything is painted, because switching
 * it turns the cells grey.
 */
#include <QBrush>
#include <QColor>
#include <QHeaderView>
#include <QImage>
#include <QPalette>
#include <QVector>
#include <QtTest>

#include "StateBrushes.h"
#include "SystemStateView.h"

namespace {

// The first eight values follow the order of the state rows inside a block, so Loop1 is row 1 and
// Crc is row 8. The last three act on a device's whole column. The numeric value is used only to
// build test row names.
enum class Slot { Loop1, Loop2, Line3, Line4, Tamper, Outs, Power, Crc, NotAvailable, Wrong, Norm };

// Lets a data table name the method to test as a plain value. The loop and line methods get the
// state code unchanged, the four flag methods get true for a nonzero state, and the last three
// slots ignore it.
void call(SystemStateView& view, Slot slot, int address, int state) {
    switch (slot) {
        case Slot::Loop1:
            view.showLoop1State(address, state);
            break;
        case Slot::Loop2:
            view.showLoop2State(address, state);
            break;
        case Slot::Line3:
            view.showLine3State(address, state);
            break;
        case Slot::Line4:
            view.showLine4State(address, state);
            break;
        case Slot::Tamper:
            view.showTamperState(address, state != 0);
            break;
        case Slot::Outs:
            view.showOutsFailure(address, state != 0);
            break;
        case Slot::Power:
            view.showBadPower(address, state != 0);
            break;
        case Slot::Crc:
            view.showCrcError(address, state != 0);
            break;
        case Slot::NotAvailable:
            view.showNotAvailable(address);
            break;
        case Slot::Wrong:
            view.showWrongProtocol(address);
            break;
        case Slot::Norm:
            view.showNormState(address);
            break;
    }
}

struct Cell {
    QBrush brush;
    QString toolTip;
    // QVector's own comparison needs this operator, and the snapshot checks rely on it. QBrush
    // equality includes the pattern, so a hatched and a solid brush of one colour count as
    // different.
    bool operator==(const Cell& o) const { return brush == o.brush && toolTip == o.toolTip; }
};

// Background and tool tip of every state cell, row by row.
QVector<Cell> stateCells(const SystemStateView& view) {
    QVector<Cell> cells;
    for (int row = 0; row < view.rowCount(); ++row) {
        // Rows 0, 9, 18 and 27 carry the address numbers, not states. Skipping them here, and
        // column 0 below, is what cellIndex() has to mirror.
        if (row % 9 == 0) {
            continue;
        }
        for (int column = 1; column < view.columnCount(); ++column) {
            // The item is dereferenced without a check, so the view must hold an item in every
            // state cell.
            const QTableWidgetItem* item = view.item(row, column);
            cells.append({item->background(), item->toolTip()});
        }
    }
    return cells;
}

// Position of a table cell in the vector from stateCells(). It subtracts the header rows passed so
// far: row 11, column 9 gives (11 - 1 - 1) * 32 + 8 = 296. The row must be a state row and the
// column at least 1; header row 9 would yield the same index as row 8. Change it together with the
// skipping rules in stateCells().
int cellIndex(const SystemStateView& view, int row, int column) {
    return (row - row / 9 - 1) * (view.columnCount() - 1) + column - 1;
}

// A cell passes only with both the grey brush and no tool tip, so text left over from an earlier
// state fails too. Labels and address numbers are not looked at.
bool allGrey(const SystemStateView& view) {
    for (const Cell& cell : stateCells(view)) {
        if (!(cell == Cell{StateBrushes::notAvailable, QString()})) {
            return false;
        }
    }
    return true;
}

QColor rgb(int r, int g, int b) {
    return QColor(r, g, b);
}

}  // namespace

// Needed for Slot to travel through addColumn and QFETCH, which store values as QVariant. The
// macro must stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Slot)

class TestSystemStateView : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs the private slots as tests. A slot ending in _data is not a test itself: it
    // fills the table for the slot of the same name, which then runs once per table row.
    void layout_data();
    void layout();
    void oneCell_data();
    void oneCell();
    void outOfRange_data();
    void outOfRange();
    void wholeDevice_data();
    void wholeDevice();
    void showNotAvailableAll();
    void layoutSwitchTurnsEveryDeviceGrey();
    void sizes_data();
    void sizes();
    void condensedFontForThreeDigits();
    void pixelsOfSolidAndHatchedCells();
    void crosshairHighlight();
    void clickedAndArrowedCellsKeepTheirLook();
};

// lastRow is the header row of the last block: 18 rows make two blocks, so it is 9, and 36 rows
// make four, so it is 27. The last address is 32 per block minus one, 63 or 127.
void TestSystemStateView::layout_data() {
    QTest::addColumn<bool>("extended");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("lastAddress");
    QTest::addColumn<int>("lastRow");
    QTest::newRow("standard") << false << 18 << 63 << 9;
    QTest::newRow("extended") << true << 36 << 127 << 27;
}

void TestSystemStateView::layout() {
    QFETCH(bool, extended);
    QFETCH(int, rows);
    QFETCH(int, lastAddress);
    QFETCH(int, lastRow);
    SystemStateView view;
    if (extended) {
        view.setNewProtocolView();
    }
    QCOMPARE(view.rowCount(), rows);
    // One label column plus 32 address columns.
    QCOMPARE(view.columnCount(), 33);
    QVERIFY(view.horizontalHeader()->isHidden());
    QVERIFY(view.verticalHeader()->isHidden());
    QCOMPARE(view.selectionMode(), QAbstractItemView::NoSelection);
    QCOMPARE(view.editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(view.item(0, 1)->text(), QString("0"));
    QCOMPARE(view.item(9, 1)->text(), QString("32"));
    QCOMPARE(view.item(lastRow, 32)->text(), QString::number(lastAddress));
    QCOMPARE(view.item(9, 9)->textAlignment(), int(Qt::AlignCenter));
    const QStringList labels = {"Шлейф 1",
                                "Шлейф 2",
                                "Линия сигнализации 3",
                                "Линия сигнализации 4",
                                "Тампер",
                                "Выходы с контролем",
                                "Напряжение питания",
                                "Ошибки связи"};
    for (int block = 0; block < rows; block += 9) {
        // The corner above the labels has no item at all, so code that walks column 0 must expect
        // a null pointer there.
        QCOMPARE(view.item(block, 0), nullptr);
        for (int k = 1; k <= 8; ++k) {
            QCOMPARE(view.item(block + k, 0)->text(), labels[k - 1]);
        }
    }
    QVERIFY(allGrey(view));
    // Without mouse tracking Qt sends move events only while a button is held, and the highlight
    // tested in crosshairHighlight() has to follow a bare hover.
    QVERIFY(view.testAttribute(Qt::WA_MouseTracking));
}

// The expected position follows from the address: row = address / 32 * 9 + the state's row in the
// block, column = address % 32 + 1. Loop 1 of address 63 is therefore row 9 + 1 = 10, column 32.
// The values are written out rather than computed, so the table does not share a formula with the
// code it checks.
void TestSystemStateView::oneCell_data() {
    QTest::addColumn<bool>("extended");
    QTest::addColumn<Slot>("slot");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QBrush>("brush");
    QTest::addColumn<QString>("toolTip");

    using namespace StateBrushes;
    const QString none;
    // Loop codes, spread over both blocks of the standard layout.
    QTest::newRow("loop1 0 norm") << false << Slot::Loop1 << 0 << 1 << 1 << 1 << loopNorm
                                  << "норма";
    QTest::newRow("loop1 31 fault")
        << false << Slot::Loop1 << 31 << 2 << 1 << 32 << loopFault << "неисправность";
    QTest::newRow("loop2 5 break")
        << false << Slot::Loop2 << 5 << 3 << 2 << 6 << loopBreak << "обрыв";
    QTest::newRow("loop1 32 short")
        << false << Slot::Loop1 << 32 << 4 << 10 << 1 << loopShortCircuit << "короткое замыкание";
    QTest::newRow("loop1 63 attention")
        << false << Slot::Loop1 << 63 << 5 << 10 << 32 << loopAttention << "внимание";
    QTest::newRow("loop2 40 fire")
        << false << Slot::Loop2 << 40 << 6 << 11 << 9 << loopFire << "пожар";
    QTest::newRow("loop1 7 triggered")
        << false << Slot::Loop1 << 7 << 7 << 1 << 8 << loopTriggered << "сработал";
    QTest::newRow("loop2 7 blocked")
        << false << Slot::Loop2 << 7 << 8 << 2 << 8 << loopBlocked << "блокировка";
    QTest::newRow("loop1 7 switching on")
        << false << Slot::Loop1 << 7 << 9 << 1 << 8 << loopSwitchingOn << "включение";
    QTest::newRow("loop2 7 disabled")
        << false << Slot::Loop2 << 7 << 10 << 2 << 8 << loopDisabled << "отключён";
    // Loop codes run from 1 to 10. The values 0, 11 and -1 lie just outside or below that range
    // and must give the unknown brush without a tool tip.
    QTest::newRow("loop2 5 unknown")
        << false << Slot::Loop2 << 5 << 0 << 2 << 6 << loopUnknown << none;
    QTest::newRow("loop2 5 code 11")
        << false << Slot::Loop2 << 5 << 11 << 2 << 6 << loopUnknown << none;
    QTest::newRow("loop1 5 code -1")
        << false << Slot::Loop1 << 5 << -1 << 1 << 6 << loopUnknown << none;
    // Line codes.
    QTest::newRow("line3 12 norm")
        << false << Slot::Line3 << 12 << 1 << 3 << 13 << lineNorm << "норма";
    QTest::newRow("line4 12 fault")
        << false << Slot::Line4 << 12 << 2 << 4 << 13 << lineFault << "неисправность";
    QTest::newRow("line3 44 triggered")
        << false << Slot::Line3 << 44 << 3 << 12 << 13 << lineTriggered << "сработала";
    QTest::newRow("line4 12 unknown")
        << false << Slot::Line4 << 12 << 0 << 4 << 13 << lineUnknown << none;
    QTest::newRow("line4 12 code 4")
        << false << Slot::Line4 << 12 << 4 << 4 << 13 << lineUnknown << none;
    // 7 is a valid loop code but not a line code, as lines know only 1 to 3. This row would fail
    // if lines were painted from the loop table.
    QTest::newRow("line3 12 loop code 7")
        << false << Slot::Line3 << 12 << 7 << 3 << 13 << lineUnknown << none;
    // Flags.
    QTest::newRow("tamper released")
        << false << Slot::Tamper << 20 << 1 << 5 << 21 << tamperReleased << "отпущен";
    // The tamper's normal look belongs to false: pressed is the state that wholeDevice_data()
    // expects after showNormState().
    QTest::newRow("tamper pressed")
        << false << Slot::Tamper << 20 << 0 << 5 << 21 << tamperPressed << "нажат";
    QTest::newRow("outs failure") << false << Slot::Outs << 33 << 1 << 15 << 2 << outsFailure
                                  << "неисправность";
    QTest::newRow("outs norm") << false << Slot::Outs << 33 << 0 << 15 << 2 << outsNorm << "норма";
    QTest::newRow("power bad") << false << Slot::Power << 1 << 1 << 7 << 2 << powerBad
                               << "плохое напряжение питания";
    QTest::newRow("power norm") << false << Slot::Power << 1 << 0 << 7 << 2 << powerNorm << "норма";
    QTest::newRow("crc error") << false << Slot::Crc << 62 << 1 << 17 << 31 << crcError
                               << "ошибки связи";
    QTest::newRow("crc none") << false << Slot::Crc << 62 << 0 << 17 << 31 << crcNoError
                              << "нет ошибок";
    // The extended layout's lower blocks.
    QTest::newRow("ext loop1 70") << true << Slot::Loop1 << 70 << 1 << 19 << 7 << loopNorm
                                  << "норма";
    QTest::newRow("ext loop1 127 fire")
        << true << Slot::Loop1 << 127 << 6 << 28 << 32 << loopFire << "пожар";
    QTest::newRow("ext crc 100") << true << Slot::Crc << 100 << 1 << 35 << 5 << crcError
                                 << "ошибки связи";
    // 96 is the first address of the fourth block, so it lands in column 1 at row 27 + 4 = 31.
    QTest::newRow("ext line4 96") << true << Slot::Line4 << 96 << 3 << 31 << 1 << lineTriggered
                                  << "сработала";
}

// Exactly the expected cell changes; every other cell keeps what it showed.
void TestSystemStateView::oneCell() {
    QFETCH(bool, extended);
    QFETCH(Slot, slot);
    QFETCH(int, address);
    QFETCH(int, state);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QBrush, brush);
    QFETCH(QString, toolTip);
    SystemStateView view;
    // The switch comes before any painting, since it would wipe what was already shown.
    if (extended) {
        view.setNewProtocolView();
    }
    // A look that no tested state produces, so an unchanged cell cannot pass for a painted one.
    view.showWrongProtocol(address);
    QVector<Cell> expected = stateCells(view);
    // The snapshot is edited in one place only, so the final comparison fails if the call misses
    // its cell or touches another one, including the other seven of the same device.
    expected[cellIndex(view, row, column)] = {brush, toolTip};

    call(view, slot, address, state);

    QCOMPARE(view.item(row, column)->background(), brush);
    QCOMPARE(view.item(row, column)->toolTip(), toolTip);
    QVERIFY(stateCells(view) == expected);
}

// Addresses just past the end, further past it and below zero, for each slot. 64 and 70 are valid
// in the extended layout but not in the standard one, so the limit has to follow the current
// layout. The smallest int covers a negative value of extreme size.
void TestSystemStateView::outOfRange_data() {
    QTest::addColumn<bool>("extended");
    QTest::addColumn<Slot>("slot");
    QTest::addColumn<int>("address");
    for (Slot slot : {Slot::Loop1, Slot::Loop2, Slot::Line3, Slot::Line4, Slot::Tamper, Slot::Outs,
                      Slot::Power, Slot::Crc, Slot::NotAvailable, Slot::Wrong, Slot::Norm}) {
        const QByteArray s = QByteArray::number(int(slot));
        QTest::newRow("std 64 slot " + s) << false << slot << 64;
        QTest::newRow("std 70 slot " + s) << false << slot << 70;
        QTest::newRow("std -1 slot " + s) << false << slot << -1;
        QTest::newRow("ext 128 slot " + s) << true << slot << 128;
        QTest::newRow("ext min slot " + s) << true << slot << std::numeric_limits<int>::min();
    }
}

void TestSystemStateView::outOfRange() {
    QFETCH(bool, extended);
    QFETCH(Slot, slot);
    QFETCH(int, address);
    SystemStateView view;
    if (extended) {
        view.setNewProtocolView();
    }
    // Gives every third address a loop 1 look, cycling through codes 1 to 10 (address 27 gets 1 +
    // 7 = 8). A wrong write then meets coloured as well as grey cells. The bound is 64 or 128,
    // from the row count.
    for (int a = 0; a < view.rowCount() / 9 * 32; a += 3) {
        view.showLoop1State(a, 1 + a % 10);
    }
    const QVector<Cell> before = stateCells(view);
    call(view, slot, address, 1);
    QVERIFY(stateCells(view) == before);
}

void TestSystemStateView::wholeDevice_data() {
    QTest::addColumn<Slot>("slot");
    QTest::addColumn<QVector<QBrush>>("brushes");
    QTest::addColumn<QStringList>("toolTips");
    using namespace StateBrushes;
    // Brushes and tool tips are listed in the order of the block's state rows, top to bottom;
    // wholeDevice() reads entry k - 1 for row k.
    QTest::newRow("norm") << Slot::Norm
                          << QVector<QBrush>{loopNorm,      loopNorm, lineNorm,  lineNorm,
                                             tamperPressed, outsNorm, powerNorm, crcNoError}
                          << QStringList{"норма", "норма", "норма", "норма",
                                         "нажат", "норма", "норма", "нет ошибок"};
    QTest::newRow("not available") << Slot::NotAvailable << QVector<QBrush>(8, notAvailable)
                                   << QStringList{"", "", "", "", "", "", "", ""};
    const QString wrong = "несоответствие протокола";
    QTest::newRow("wrong protocol")
        << Slot::Wrong << QVector<QBrush>(8, wrongProtocol)
        << QStringList{wrong, wrong, wrong, wrong, wrong, wrong, wrong, wrong};
}

void TestSystemStateView::wholeDevice() {
    QFETCH(Slot, slot);
    QFETCH(QVector<QBrush>, brushes);
    QFETCH(QStringList, toolTips);
    SystemStateView view;
    view.setNewProtocolView();
    const int address = 97;  // block 3, column 2
    // Three cells start out with alarm looks, so the whole-device call has to overwrite old states
    // and not just fill grey cells. The neighbour at address 98 is painted too, and must keep its
    // fire state.
    view.showLoop1State(address, 6);
    view.showTamperState(address, true);
    view.showCrcError(address, true);
    view.showLoop1State(address + 1, 6);
    QVector<Cell> expected = stateCells(view);
    for (int k = 1; k <= 8; ++k) {
        // Address 97 is 3 * 32 + 1, so its states occupy rows 28 to 35 of column 2.
        expected[cellIndex(view, 27 + k, 2)] = {brushes[k - 1], toolTips[k - 1]};
    }
    call(view, slot, address, 0);
    QVERIFY(stateCells(view) == expected);
}

void TestSystemStateView::showNotAvailableAll() {
    for (bool extended : {false, true}) {
        SystemStateView view;
        if (extended) {
            view.setNewProtocolView();
        }
        const int addresses = extended ? 128 : 64;
        for (int a = 0; a < addresses; ++a) {
            view.showNormState(a);
        }
        // The last device gets a different look from the rest, so the reset is checked against
        // both kinds and up to the end of the address range.
        view.showWrongProtocol(addresses - 1);
        view.showNotAvailableAll();
        QVERIFY(allGrey(view));
    }
}

void TestSystemStateView::layoutSwitchTurnsEveryDeviceGrey() {
    SystemStateView view;
    view.showNormState(3);
    view.showWrongProtocol(63);
    view.setNewProtocolView();
    QCOMPARE(view.rowCount(), 36);
    QVERIFY(allGrey(view));

    view.showNormState(127);
    view.showLoop1State(5, 6);
    view.setNewProtocolView();  // already extended: nothing is rebuilt
    // Row 28, column 32 is loop 1 of address 127. It still shows the state set before the repeated
    // call, which proves the cells were kept; a rebuild would have left it grey.
    QCOMPARE(view.item(28, 32)->background(), StateBrushes::loopNorm);

    view.setOldProtocolView();
    QCOMPARE(view.rowCount(), 18);
    QVERIFY(allGrey(view));
    QCOMPARE(view.item(9, 32)->text(), QString("63"));

    // Address 5 exists in both layouts, yet its fire state must not be carried over into the
    // extended one.
    view.showLoop1State(5, 6);
    view.setNewProtocolView();
    QVERIFY(allGrey(view));
}

void TestSystemStateView::sizes_data() {
    QTest::addColumn<bool>("extended");
    QTest::addColumn<bool>("small");
    QTest::addColumn<int>("cell");
    QTest::addColumn<int>("rowsHeight");
    // rowsHeight is the row count times the cell size: 18 * 19 = 342, and 36 * 24 = 864.
    QTest::newRow("standard compact") << false << true << 19 << 342;
    QTest::newRow("standard normal") << false << false << 24 << 432;
    QTest::newRow("extended compact") << true << true << 19 << 684;
    QTest::newRow("extended normal") << true << false << 24 << 864;
}

void TestSystemStateView::sizes() {
    QFETCH(bool, extended);
    QFETCH(bool, small);
    QFETCH(int, cell);
    QFETCH(int, rowsHeight);
    SystemStateView view;
    // Every order of the two switches must end in the same geometry.
    if (!small) {
        view.setBigView();
    }
    if (extended) {
        view.setNewProtocolView();
    }
    // The maximum height leaves room for the frame at top and bottom, so the rows fit exactly.
    QCOMPARE(view.maximumHeight(), rowsHeight + 2 * view.frameWidth());
    for (int row = 0; row < view.rowCount(); ++row) {
        QCOMPARE(view.rowHeight(row), cell);
    }
    for (int column = 1; column < 33; ++column) {
        QCOMPARE(view.columnWidth(column), cell);
    }
    QVERIFY(view.columnWidth(0) > cell * 3);

    // The second view takes the opposite order, layout first and size second. The compact case
    // also goes to big and back, so a size left over from the big view would show up.
    SystemStateView other;
    if (extended) {
        other.setNewProtocolView();
    }
    other.setBigView();
    if (small) {
        other.setSmallView();
    }
    QCOMPARE(other.maximumHeight(), view.maximumHeight());
    QCOMPARE(other.rowHeight(other.rowCount() - 1), cell);
}

void TestSystemStateView::condensedFontForThreeDigits() {
    SystemStateView view;
    view.setNewProtocolView();
    // The fourth block starts at 96, so column 5 holds 100, the first three-digit address, and
    // column 4 holds 99, the last that keeps the normal width.
    QCOMPARE(view.item(27, 5)->text(), QString("100"));
    QCOMPARE(view.item(27, 5)->font().stretch(), int(QFont::Condensed));
    QCOMPARE(view.item(27, 32)->font().stretch(), int(QFont::Condensed));
    QCOMPARE(view.item(27, 4)->text(), QString("99"));
    QVERIFY(view.item(27, 4)->font().stretch() != int(QFont::Condensed));
}

void TestSystemStateView::pixelsOfSolidAndHatchedCells() {
    SystemStateView view;
    view.setBigView();
    view.resize(1000, 500);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.showLoop1State(2, 6);  // red, solid
    view.showLoop2State(2, 3);  // red cross-hatch on the base colour

    // The viewport is grabbed, not the whole widget, because visualItemRect() returns viewport
    // coordinates.
    const QImage image = view.viewport()->grab().toImage();
    const QRect solid = view.visualItemRect(view.item(1, 3));
    QCOMPARE(QColor(image.pixel(solid.center())), rgb(255, 132, 132));
    // A second sample near the corner shows that the fill covers the cell and not just its middle.
    QCOMPARE(QColor(image.pixel(solid.topLeft() + QPoint(3, 3))), rgb(255, 132, 132));

    const QRect hatched = view.visualItemRect(view.item(2, 3)).adjusted(2, 2, -2, -2);
    const QColor base = view.palette().color(QPalette::Base);
    int red = 0;
    int baseColoured = 0;
    for (int y = hatched.top(); y <= hatched.bottom(); ++y) {
        for (int x = hatched.left(); x <= hatched.right(); ++x) {
            const QColor c(image.pixel(x, y));
            // Each comparison adds 0 or 1. Requiring more than ten pixels of both colours tells a
            // hatch from a solid fill and from an empty cell, without depending on the exact
            // pattern.
            red += c == rgb(255, 132, 132);
            baseColoured += c == base;
        }
    }
    QVERIFY2(red > 10, qPrintable(QString::number(red)));
    QVERIFY2(baseColoured > 10, qPrintable(QString::number(baseColoured)));

    const QRect grey = view.visualItemRect(view.item(3, 3));
    QCOMPARE(QColor(image.pixel(grey.center())), rgb(224, 224, 224));
}

void TestSystemStateView::crosshairHighlight() {
    SystemStateView view;
    view.setBigView();
    view.resize(1000, 500);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Once a highlight is removed, the item is expected to hold this explicit base brush. Items
    // that were never highlighted still have a default QBrush, which is why the checks below use
    // two different values.
    const QBrush base = view.palette().brush(QPalette::Current, QPalette::Base);

    // Loop 2 of address 40: second block, row 11, column 9.
    QTableWidgetItem* cell = view.item(11, 9);
    QTableWidgetItem* label = view.item(11, 0);
    QTableWidgetItem* number = view.item(9, 9);
    QCOMPARE(label->text(), QString("Шлейф 2"));
    QCOMPARE(number->text(), QString("40"));

    QTest::mouseMove(view.viewport(), view.visualItemRect(cell).center());
    // The retrying form runs the event loop until the move has been handled. The plain comparisons
    // after it rely on the label and the number being updated by then.
    QTRY_COMPARE(label->background(), StateBrushes::highlight);
    QCOMPARE(number->background(), StateBrushes::highlight);
    QCOMPARE(view.item(2, 0)->background(), QBrush());  // the first block's "Шлейф 2" is left alone
    QCOMPARE(cell->background(), StateBrushes::notAvailable);

    // One row down: the label moves, the number stays.
    QTest::mouseMove(view.viewport(), view.visualItemRect(view.item(12, 9)).center());
    QTRY_COMPARE(view.item(12, 0)->background(), StateBrushes::highlight);
    QCOMPARE(label->background(), base);
    QCOMPARE(number->background(), StateBrushes::highlight);

    // Hovering an address number is not hovering a state, so both highlights have to go.
    QTest::mouseMove(view.viewport(), view.visualItemRect(number).center());
    QTRY_COMPARE(number->background(), base);
    QCOMPARE(view.item(12, 0)->background(), base);

    // On a label only the address highlight can be there, and there is none.
    QTest::mouseMove(view.viewport(), view.visualItemRect(view.item(13, 9)).center());
    QTRY_COMPARE(number->background(), StateBrushes::highlight);
    QTest::mouseMove(view.viewport(), view.visualItemRect(view.item(13, 0)).center());
    QTRY_COMPARE(number->background(), base);
    QCOMPARE(view.item(13, 0)->background(), base);

    // Leaving the widget clears both.
    QTest::mouseMove(view.viewport(), view.visualItemRect(view.item(14, 20)).center());
    QTRY_COMPARE(view.item(14, 0)->background(), StateBrushes::highlight);
    // The event is sent directly, so it is handled before sendEvent() returns and no retry is
    // needed.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view, &leave);
    QCOMPARE(view.item(14, 0)->background(), base);
    QCOMPARE(view.item(9, 20)->background(), base);

    // A rebuild forgets the highlighted items before deleting them.
    QTest::mouseMove(view.viewport(), view.visualItemRect(view.item(15, 21)).center());
    QTRY_COMPARE(view.item(15, 0)->background(), StateBrushes::highlight);
    // The rebuild replaces the items, so cell, label and number must not be used from here on; the
    // lines below fetch items from the view again.
    view.setNewProtocolView();
    QTest::mouseMove(view.viewport(), view.visualItemRect(view.item(1, 1)).center());
    QTRY_COMPARE(view.item(1, 0)->background(), StateBrushes::highlight);
    // Row 15 exists in both layouts, but this is a new item, so it has the default brush and not
    // the restored base one.
    QCOMPARE(view.item(15, 0)->background(), QBrush());
}

// The grid only shows: a cell that was clicked or reached with the arrow keys must look like any
// other, or a grey cell tinted by the selection reads as an alarm.
void TestSystemStateView::clickedAndArrowedCellsKeepTheirLook() {
    SystemStateView view;
    view.setBigView();
    view.resize(1000, 500);
    view.show();
    // Waits for an active window, not merely an exposed one, because focus and selection can be
    // drawn differently in an inactive window.
    QVERIFY(QTest::qWaitForWindowActive(&view));
    view.showLoop1State(3, 6);

    // Every pixel inside the grid lines has the cell's own colour.
    const auto offColour = [&view](int row, int column, const QColor& colour) {
        const QImage image = view.viewport()->grab().toImage();
        const QRect inner = view.visualItemRect(view.item(row, column)).adjusted(0, 0, -1, -1);
        int off = 0;
        for (int y = inner.top(); y <= inner.bottom(); ++y) {
            for (int x = inner.left(); x <= inner.right(); ++x) {
                off += QColor(image.pixel(x, y)) != colour;
            }
        }
        return off;
    };
    const QColor grey = rgb(224, 224, 224);
    const QColor red = rgb(255, 132, 132);
    // A baseline before any input: if this fails, the cause is the plain painting and not the
    // click.
    QCOMPARE(offColour(2, 4, grey), 0);

    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier,
                      view.visualItemRect(view.item(2, 4)).center());
    QCOMPARE(offColour(2, 4, grey), 0);
    // The keys walk from the clicked cell (2, 4) up to the red cell of address 3, right to (1, 5)
    // and down to (2, 5). Red and grey cells are both checked while current, and the last line
    // returns to the clicked cell to see that nothing stayed behind.
    QTest::keyClick(&view, Qt::Key_Up);
    QCOMPARE(offColour(1, 4, red), 0);
    QTest::keyClick(&view, Qt::Key_Right);
    QCOMPARE(offColour(1, 5, grey), 0);
    QTest::keyClick(&view, Qt::Key_Down);
    QCOMPARE(offColour(2, 5, grey), 0);
    QCOMPARE(offColour(2, 4, grey), 0);
}

QTEST_MAIN(TestSystemStateView)
#include "tst_SystemStateView.moc"
