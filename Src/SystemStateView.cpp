/*
 * Shows the state of 64 or 128 addresses as a grid of coloured cells. Each block of nine rows
 * covers 32 addresses: their numbers on top, then eight rows of states. rebuild creates the items,
 * and the show methods turn an address and a state into a brush and a tooltip, which paintCell
 * puts on the existing item. Addresses are checked on the way there, because paintCell itself does
 * not check. Hovering highlights the row's label and the column's address number, both remembered
 * as pointers to items that rebuild replaces.
 */
#include "SystemStateView.h"

#include <QBrush>
#include <QEvent>
#include <QFont>
#include <QHeaderView>
#include <QPalette>
#include <QString>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QTableWidgetItem>

#include "StateBrushes.h"

namespace {

constexpr int blockAddresses = 32;
constexpr int blockRows = 9;
// The extra column, column 0, holds the row labels, so addresses start at column 1.
constexpr int columns = blockAddresses + 1;
// Both address counts must be multiples of blockAddresses, as rebuild divides by it in whole
// numbers: 64 addresses make 2 blocks and 18 rows, 128 make 4 blocks and 36 rows.
constexpr int oldProtocolAddresses = 64;
constexpr int newProtocolAddresses = 128;
constexpr int smallCell = 19;
constexpr int bigCell = 24;

// Offsets within a block, not rows of the table. The values from loop1Row to crcRow must stay
// consecutive, since loops run over them and the labels are indexed from loop1Row; blockRows must
// be crcRow + 1.
enum RowInBlock {
    addressRowInBlock = 0,
    loop1Row = 1,
    loop2Row = 2,
    line3Row = 3,
    line4Row = 4,
    tamperRow = 5,
    outsRow = 6,
    powerRow = 7,
    crcRow = 8,
};

// The style marks the current cell with a focus frame and, in some styles, a tint over its brush;
// a grey cell tinted blue would read as an alarm. A cell looks only like its brush.
class DisplayOnlyDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // Only the look is changed, at the moment of painting: the table still tracks the mouse
        // and emits cellEntered.
        option->state &=
            ~(QStyle::State_HasFocus | QStyle::State_Selected | QStyle::State_MouseOver);
    }
};

}  // namespace

SystemStateView::SystemStateView(QWidget* parent) : QTableWidget(parent) {
    // A view does not own its delegate; having the table as parent is what frees it.
    setItemDelegate(new DisplayOnlyDelegate(this));
    rebuild();
    connect(this, &QTableWidget::cellEntered, this, &SystemStateView::highlightRowColumn);
    // Without tracking, cellEntered would come only while a mouse button is held down.
    setAttribute(Qt::WA_MouseTracking);
}

// Only the sizes change, so the cells keep the states they show.
void SystemStateView::setSmallView() {
    if (smallView) {
        return;
    }
    smallView = true;
    applyCellSizes();
}

void SystemStateView::setBigView() {
    if (!smallView) {
        return;
    }
    smallView = false;
    applyCellSizes();
}

// Unlike a change of size, a change of protocol rebuilds the grid: the states shown are lost and
// have to be shown again.
void SystemStateView::setNewProtocolView() {
    if (newProtocol) {
        return;
    }
    newProtocol = true;
    // setItem deletes the item it replaces, so both pointers would dangle after rebuild, and the
    // next hover or leaveEvent would write through them.
    highlightedLabel = nullptr;
    highlightedAddress = nullptr;
    rebuild();
}

void SystemStateView::setOldProtocolView() {
    if (!newProtocol) {
        return;
    }
    newProtocol = false;
    // Cleared before rebuild for the same reason; here setRowCount also deletes the items of the
    // rows it removes.
    highlightedLabel = nullptr;
    highlightedAddress = nullptr;
    rebuild();
}

// Runs at construction and again at each change of protocol, so it must work on a table that is
// already filled. It leaves all state cells grey.
void SystemStateView::rebuild() {
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A number a little wider than its cell stays readable when clipped; elided it would vanish.
    setTextElideMode(Qt::ElideNone);

    horizontalHeader()->hide();
    verticalHeader()->hide();
    // The style's minimum section size follows its font and may exceed a compact cell.
    horizontalHeader()->setMinimumSectionSize(smallCell);
    verticalHeader()->setMinimumSectionSize(smallCell);
    const int addresses = newProtocol ? newProtocolAddresses : oldProtocolAddresses;
    const int rows = addresses / blockAddresses * blockRows;
    setRowCount(rows);
    setColumnCount(columns);

    // Needs the row and column counts set above, and the lowered minimum section size, without
    // which the header could refuse 19 pixels.
    applyCellSizes();

    QFont condensed = font();
    condensed.setStretch(QFont::Condensed);
    for (int a = 0; a < addresses; ++a) {
        auto* item = new QTableWidgetItem(QString::number(a));
        item->setTextAlignment(Qt::AlignCenter);
        // Numbers from 100 on have three digits and get the narrower font.
        if (a > 99) {
            item->setFont(condensed);
        }
        setItem(addressRow(a, addressRowInBlock), addressColumn(a), item);
    }

    const QString labels[] = {tr("Шлейф 1"),
                              tr("Шлейф 2"),
                              tr("Линия сигнализации 3"),
                              tr("Линия сигнализации 4"),
                              tr("Тампер"),
                              tr("Выходы с контролем"),
                              tr("Напряжение питания"),
                              tr("Ошибки связи")};
    // Steps over the first row of each block (0, 9, 18 and so on), so the labels are repeated in
    // every block.
    for (int block = 0; block < rows; block += blockRows) {
        for (int k = loop1Row; k <= crcRow; ++k) {
            setItem(block + k, 0, new QTableWidgetItem(labels[k - loop1Row]));
        }
    }
    // Has to follow the labels, whose text gives the width; applyCellSizes leaves this column
    // alone.
    resizeColumnToContents(0);

    for (int row = 0; row < rows; ++row) {
        // The address rows already hold their numbers, which a new item would replace.
        if (row % blockRows == addressRowInBlock) {
            continue;
        }
        for (int column = 1; column < columns; ++column) {
            auto* item = new QTableWidgetItem();
            // Every state cell gets an item here, which is why paintCell can do without a null
            // check.
            item->setBackground(StateBrushes::notAvailable);
            setItem(row, column, item);
        }
    }
}

void SystemStateView::applyCellSizes() {
    const int s = smallView ? smallCell : bigCell;
    for (int row = 0; row < rowCount(); ++row) {
        setRowHeight(row, s);
    }
    // Starts at 1 to keep the width that column 0 took from its labels.
    for (int column = 1; column < columns; ++column) {
        setColumnWidth(column, s);
    }
    // Caps the widget at its rows and frame, so that it does not stretch past the last row: 18
    // rows of 24 pixels allow 432 plus the frame.
    setMaximumHeight(rowCount() * s + 2 * frameWidth());
}

// 1 is the code of the norm for loops and lines alike. Each call checks the address itself, so an
// invalid one changes nothing.
void SystemStateView::showNormState(int address) {
    showLoop1State(address, 1);
    showLoop2State(address, 1);
    showLine3State(address, 1);
    showLine4State(address, 1);
    showTamperState(address, false);
    showOutsFailure(address, false);
    showBadPower(address, false);
    showCrcError(address, false);
}

void SystemStateView::showNotAvailable(int address) {
    if (!isValidAddress(address)) {
        return;
    }
    // Starts below the address row, so the number stays in place; the empty text also removes the
    // tooltip of an earlier state.
    for (int k = loop1Row; k <= crcRow; ++k) {
        paintCell(address, k, StateBrushes::notAvailable, QString());
    }
}

void SystemStateView::showNotAvailableAll() {
    const int addresses = newProtocol ? newProtocolAddresses : oldProtocolAddresses;
    for (int a = 0; a < addresses; ++a) {
        showNotAvailable(a);
    }
}

void SystemStateView::showLoop1State(int address, int state) {
    showLoopState(address, loop1Row, state);
}

void SystemStateView::showLoop2State(int address, int state) {
    showLoopState(address, loop2Row, state);
}

void SystemStateView::showLine3State(int address, int state) {
    showLineState(address, line3Row, state);
}

void SystemStateView::showLine4State(int address, int state) {
    showLineState(address, line4Row, state);
}

void SystemStateView::showTamperState(int address, bool state) {
    if (!isValidAddress(address)) {
        return;
    }
    // true means released, the state painted in the colour of a fault; pressed is the normal one.
    if (state) {
        paintCell(address, tamperRow, StateBrushes::tamperReleased, tr("отпущен"));
    } else {
        paintCell(address, tamperRow, StateBrushes::tamperPressed, tr("нажат"));
    }
}

void SystemStateView::showOutsFailure(int address, bool failure) {
    if (!isValidAddress(address)) {
        return;
    }
    if (failure) {
        paintCell(address, outsRow, StateBrushes::outsFailure, tr("неисправность"));
    } else {
        paintCell(address, outsRow, StateBrushes::outsNorm, tr("норма"));
    }
}

void SystemStateView::showBadPower(int address, bool bad) {
    if (!isValidAddress(address)) {
        return;
    }
    if (bad) {
        paintCell(address, powerRow, StateBrushes::powerBad, tr("плохое напряжение питания"));
    } else {
        paintCell(address, powerRow, StateBrushes::powerNorm, tr("норма"));
    }
}

void SystemStateView::showCrcError(int address, bool error) {
    if (!isValidAddress(address)) {
        return;
    }
    if (error) {
        paintCell(address, crcRow, StateBrushes::crcError, tr("ошибки связи"));
    } else {
        paintCell(address, crcRow, StateBrushes::crcNoError, tr("нет ошибок"));
    }
}

void SystemStateView::showWrongProtocol(int address) {
    if (!isValidAddress(address)) {
        return;
    }
    for (int k = loop1Row; k <= crcRow; ++k) {
        paintCell(address, k, StateBrushes::wrongProtocol, tr("несоответствие протокола"));
    }
}

// Codes 1 to 10 each have their own brush and text. Any other code, 0 included, is shown as
// unknown with no tooltip.
void SystemStateView::showLoopState(int address, int rowInBlock, int state) {
    if (!isValidAddress(address)) {
        return;
    }
    switch (state) {
        case 1:
            paintCell(address, rowInBlock, StateBrushes::loopNorm, tr("норма"));
            break;
        case 2:
            paintCell(address, rowInBlock, StateBrushes::loopFault, tr("неисправность"));
            break;
        case 3:
            paintCell(address, rowInBlock, StateBrushes::loopBreak, tr("обрыв"));
            break;
        case 4:
            paintCell(address, rowInBlock, StateBrushes::loopShortCircuit,
                      tr("короткое замыкание"));
            break;
        case 5:
            paintCell(address, rowInBlock, StateBrushes::loopAttention, tr("внимание"));
            break;
        case 6:
            paintCell(address, rowInBlock, StateBrushes::loopFire, tr("пожар"));
            break;
        case 7:
            paintCell(address, rowInBlock, StateBrushes::loopTriggered, tr("сработал"));
            break;
        case 8:
            paintCell(address, rowInBlock, StateBrushes::loopBlocked, tr("блокировка"));
            break;
        case 9:
            paintCell(address, rowInBlock, StateBrushes::loopSwitchingOn, tr("включение"));
            break;
        case 10:
            paintCell(address, rowInBlock, StateBrushes::loopDisabled, tr("отключён"));
            break;
        default:
            paintCell(address, rowInBlock, StateBrushes::loopUnknown, QString());
            break;
    }
}

// The codes differ from those of a loop: 3 is triggered here but a break there, where triggered is
// 7. The two switches cannot be merged.
void SystemStateView::showLineState(int address, int rowInBlock, int state) {
    if (!isValidAddress(address)) {
        return;
    }
    switch (state) {
        case 1:
            paintCell(address, rowInBlock, StateBrushes::lineNorm, tr("норма"));
            break;
        case 2:
            paintCell(address, rowInBlock, StateBrushes::lineFault, tr("неисправность"));
            break;
        case 3:
            paintCell(address, rowInBlock, StateBrushes::lineTriggered, tr("сработала"));
            break;
        default:
            paintCell(address, rowInBlock, StateBrushes::lineUnknown, QString());
            break;
    }
}

// The caller must have checked the address: beyond the grid, item returns null and the next line
// would use it.
void SystemStateView::paintCell(int address, int rowInBlock, const QBrush& brush,
                                const QString& toolTip) {
    QTableWidgetItem* cell = item(addressRow(address, rowInBlock), addressColumn(address));
    cell->setBackground(brush);
    cell->setToolTip(toolTip);
}

void SystemStateView::highlightRowColumn(int row, int column) {
    // In the label column there is no label to light up, and the previous one is only cleared.
    QTableWidgetItem* label = column != 0 ? item(row, 0) : nullptr;
    if (highlightedLabel != nullptr && highlightedLabel != label) {
        unhighlight(highlightedLabel);
    }
    if (label != nullptr) {
        label->setBackground(StateBrushes::highlight);
        highlightedLabel = label;
    }

    const int inBlock = row % blockRows;
    // Goes up to the top row of the same block: from row 23, column 7, inBlock is 5 and the number
    // is in row 18, which is address 70. In column 0 the address rows have no item, so the result
    // is null there.
    QTableWidgetItem* number = inBlock != addressRowInBlock ? item(row - inBlock, column) : nullptr;
    if (highlightedAddress != nullptr && highlightedAddress != number) {
        unhighlight(highlightedAddress);
    }
    if (number != nullptr) {
        number->setBackground(StateBrushes::highlight);
        highlightedAddress = number;
    }
}

// cellEntered does not fire when the mouse leaves the table, so the last highlight is removed
// here. The pointers are kept; clearing the same item again just sets the same brush.
void SystemStateView::leaveEvent(QEvent* event) {
    if (highlightedLabel != nullptr) {
        unhighlight(highlightedLabel);
    }
    if (highlightedAddress != nullptr) {
        unhighlight(highlightedAddress);
    }
    QTableWidget::leaveEvent(event);
}

// Meant for labels and address numbers only, whose normal background is the palette's. A state
// cell passed here would lose its colour.
void SystemStateView::unhighlight(QTableWidgetItem* item) {
    item->setBackground(palette().brush(QPalette::Current, QPalette::Base));
}

// The limit follows the current protocol: address 64 is valid only in the new protocol view.
bool SystemStateView::isValidAddress(int address) const {
    return address >= 0 && address < (newProtocol ? newProtocolAddresses : oldProtocolAddresses);
}

int SystemStateView::addressColumn(int address) {
    return address % blockAddresses + 1;
}

// Whole blocks come first, then the offset: address 70 with tamperRow gives 70 / 32 * 9 + 5 = 23,
// and addressColumn gives 70 % 32 + 1 = 7. The division must come before the multiplication, as
// its remainder has to be dropped.
int SystemStateView::addressRow(int address, int rowInBlock) {
    return address / blockAddresses * blockRows + rowInBlock;
}
