#pragma once

#include <QTableWidget>

class QBrush;
class QEvent;
class QString;
class QTableWidgetItem;
class QWidget;

// The installation at a glance: one column per device address and, below each address, eight
// cells for the device's loops, signal lines, tamper switch, supervised outputs, supply voltage
// and link errors. Every slot is called on the GUI thread; the engine reaches it only through the
// listener bridge.
class SystemStateView : public QTableWidget {
    Q_OBJECT

public:
    explicit SystemStateView(QWidget* parent = nullptr);

public slots:
    void setSmallView();
    void setBigView();
    void setNewProtocolView();
    void setOldProtocolView();

    void showNormState(int address);
    void showNotAvailable(int address);
    void showNotAvailableAll();
    void showLoop1State(int address, int state);
    void showLoop2State(int address, int state);
    void showLine3State(int address, int state);
    void showLine4State(int address, int state);
    void showTamperState(int address, bool state);
    void showOutsFailure(int address, bool failure);
    void showBadPower(int address, bool bad);
    void showCrcError(int address, bool error);
    void showWrongProtocol(int address);

protected:
    void leaveEvent(QEvent* event) override;

private slots:
    void highlightRowColumn(int row, int column);

private:
    void rebuild();
    void applyCellSizes();
    void showLoopState(int address, int rowInBlock, int state);
    void showLineState(int address, int rowInBlock, int state);
    void paintCell(int address, int rowInBlock, const QBrush& brush, const QString& toolTip);
    void unhighlight(QTableWidgetItem* item);

    bool isValidAddress(int address) const;
    static int addressColumn(int address);
    static int addressRow(int address, int rowInBlock);

    bool smallView = true;
    bool newProtocol = false;
    QTableWidgetItem* highlightedLabel = nullptr;
    QTableWidgetItem* highlightedAddress = nullptr;
};
