#pragma once

#include <QDialog>
#include <array>

class QKeyEvent;
class QWidget;
class LegendItem;

namespace Ui {
class LegendDialog;
}

// The meaning of every grid colour, and the door to the hidden advanced mode: typing the unlock
// sequence into this window emits eggActivated(), once per run.
class LegendDialog : public QDialog {
    Q_OBJECT

public:
    explicit LegendDialog(QWidget* parent = nullptr);
    ~LegendDialog() override;

    // Key codes of five Latin capital letters, as QKeyEvent::key() reports them.
    static const std::array<int, 5> unlockSequence;

signals:
    void eggActivated();

public slots:
    void setSmallView();
    void setBigView();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::array<LegendItem*, 23> samples() const;

    Ui::LegendDialog* ui;
    bool smallView = true;
    std::size_t keyPosition = 0;
};
