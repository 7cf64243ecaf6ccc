/*
 * Checks the legend window: the brush of every colour sample, its labels, the key sequence that
 * emits eggActivated, its two sizes and the painted pixels of two samples. QtTest calls init() and
 * cleanup() around each test, so each one starts with a new dialog and an empty signal spy. Key
 * presses are sent to the dialog itself, which is why init() waits until its window is active.
 */
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

#include "LegendDialog.h"
#include "LegendItem.h"
#include "StateBrushes.h"

class TestLegendDialog : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void samplesCarryTheGridBrushes();
    void plainSequenceUnlocksOnce();
    void shiftNeverUnlocks();
    void wrongKeyInTheMiddleRestarts();
    void sequenceSurvivesHiding();
    void escapeStillCloses();
    void viewSizes();
    void hatchedSampleOnBase();

private:
    void type(const QList<int>& keys, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    QList<int> sequence() const;

    LegendDialog* dialog = nullptr;
    QSignalSpy* spy = nullptr;
};

// A new dialog for each test means that keys typed or an unlocking done in one test cannot affect
// the next.
void TestLegendDialog::init() {
    dialog = new LegendDialog;
    spy = new QSignalSpy(dialog, &LegendDialog::eggActivated);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
}

void TestLegendDialog::cleanup() {
    // The spy goes first, while the dialog it watches still exists.
    delete spy;
    delete dialog;
}

// Taken from the dialog's own constant, so the tests follow a change of keys. They cut the run
// after two, three and four keys, so it needs at least five for the last piece not to be empty.
QList<int> TestLegendDialog::sequence() const {
    return QList<int>(LegendDialog::unlockSequence.begin(), LegendDialog::unlockSequence.end());
}

void TestLegendDialog::type(const QList<int>& keys, Qt::KeyboardModifiers modifiers) {
    for (int key : keys) {
        QTest::keyClick(dialog, Qt::Key(key), modifiers);
    }
}

void TestLegendDialog::samplesCarryTheGridBrushes() {
    // Pairs a sample's object name with the grid's brush. The names do not always agree, as with
    // "loopAlarm" and loopDisabled, so the pairs have to be kept by hand.
    const QList<QPair<const char*, QBrush>> expected = {
        {"loopNorm", StateBrushes::loopNorm},
        {"loopFailure", StateBrushes::loopFault},
        {"loopBreak", StateBrushes::loopBreak},
        {"loopShortCircuit", StateBrushes::loopShortCircuit},
        {"loopWarning", StateBrushes::loopAttention},
        {"loopFire", StateBrushes::loopFire},
        {"loopActivation", StateBrushes::loopTriggered},
        {"loopTakeOff", StateBrushes::loopBlocked},
        {"loopPut", StateBrushes::loopSwitchingOn},
        {"loopAlarm", StateBrushes::loopDisabled},
        {"lineNorm", StateBrushes::lineNorm},
        {"lineFailure", StateBrushes::lineFault},
        {"lineActivation", StateBrushes::lineTriggered},
        {"tamperFalse", StateBrushes::tamperPressed},
        {"tamperTrue", StateBrushes::tamperReleased},
        {"outsNorm", StateBrushes::outsNorm},
        {"outsFailure", StateBrushes::outsFailure},
        {"powerNorm", StateBrushes::powerNorm},
        {"powerBad", StateBrushes::powerBad},
        {"crcNoError", StateBrushes::crcNoError},
        {"crcError", StateBrushes::crcError},
        {"deviceNotAvailable", StateBrushes::notAvailable},
        {"deviceWrongProtocol", StateBrushes::wrongProtocol},
    };
    // Fails when a sample is added to the dialog without a pair in the table, which the loop below
    // would not notice.
    QCOMPARE(dialog->findChildren<LegendItem*>().size(), expected.size());
    for (const auto& e : expected) {
        auto* sample = dialog->findChild<LegendItem*>(e.first);
        QVERIFY2(sample != nullptr, e.first);
        QVERIFY2(sample->brush == e.second, e.first);
    }
    QCOMPARE(dialog->findChild<QLabel*>("label_20")->text(), QString("отключён"));
    // The comparison is exact, trailing spaces included.
    QCOMPARE(dialog->findChild<QLabel*>("label_2")->text(), QString("неисправность          "));
    // The grey and the magenta of a whole column, the first things the demo shows.
    QCOMPARE(dialog->findChild<QLabel*>("labelNotAvailable")->text(),
             QString("не отвечает или не опрашивается"));
    QCOMPARE(dialog->findChild<QLabel*>("labelWrongProtocol")->text(),
             QString("другой вариант протокола"));
    QCOMPARE(dialog->findChild<QGroupBox*>("groupBoxDevice")->title(),
             QString("Прибор (весь столбец)"));
    // Every row of the grid has its group, the supply voltage's too.
    QCOMPARE(dialog->findChild<QGroupBox*>("groupBoxPower")->title(),
             QString("Напряжение питания"));
    // Magenta means three things, said in one place.
    QCOMPARE(dialog->findChild<QLabel*>("labelMagenta")->text(),
             QString("Пурпурный цвет: шлейф отключён, прибор другого варианта протокола (весь "
                     "столбец) или ошибки связи."));
    QCOMPARE(dialog->windowTitle(), QString("Условные обозначения"));
    QVERIFY(!dialog->windowIcon().isNull());
}

// Four keys must not be enough, the rest must emit the signal once, and two further full runs must
// add nothing.
void TestLegendDialog::plainSequenceUnlocksOnce() {
    const QList<int> keys = sequence();
    type(keys.mid(0, 4));
    QCOMPARE(spy->count(), 0);
    type(keys.mid(4));
    QCOMPARE(spy->count(), 1);
    type(keys);
    type(keys);
    QCOMPARE(spy->count(), 1);
}

void TestLegendDialog::shiftNeverUnlocks() {
    type(sequence(), Qt::ShiftModifier);
    QCOMPARE(spy->count(), 0);
    // Shift on the last key alone spoils the whole run, and the next plain run starts afresh.
    const QList<int> keys = sequence();
    type(keys.mid(0, 4));
    type(keys.mid(4), Qt::ShiftModifier);
    QCOMPARE(spy->count(), 0);
    type(keys);
    QCOMPARE(spy->count(), 1);
}

void TestLegendDialog::wrongKeyInTheMiddleRestarts() {
    const QList<int> keys = sequence();
    type(keys.mid(0, 2));
    // Breaks the run after two keys; the remaining keys, correct in themselves, must not complete
    // it.
    type({Qt::Key_1});
    type(keys.mid(2));
    QCOMPARE(spy->count(), 0);
    // A wrong key that happens to be the first letter does not start a new attempt either.
    type(keys.mid(0, 3));
    // If this key counted as the start of a new run, the keys after it would complete that run and
    // the count would be 1 instead of 0.
    type({keys[0]});
    type(keys.mid(1));
    QCOMPARE(spy->count(), 0);
    type(keys);
    QCOMPARE(spy->count(), 1);
}

// Progress belongs to the dialog, not to one showing of it: three keys before hiding and the rest
// after it make a full run.
void TestLegendDialog::sequenceSurvivesHiding() {
    const QList<int> keys = sequence();
    type(keys.mid(0, 3));
    dialog->hide();
    dialog->show();
    // The window has to become active again before it is sent more keys.
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    type(keys.mid(3));
    QCOMPARE(spy->count(), 1);
}

// Watching the keys for the sequence must not swallow Escape.
void TestLegendDialog::escapeStillCloses() {
    QTest::keyClick(dialog, Qt::Key_Escape);
    QVERIFY(!dialog->isVisible());
}

void TestLegendDialog::viewSizes() {
    const auto samples = dialog->findChildren<LegendItem*>();
    // Measured before any switch, so that the return to the small view can be compared with it
    // exactly.
    const QSize compact = dialog->size();
    for (LegendItem* s : samples) {
        QCOMPARE(s->size(), QSize(19, 19));
    }
    dialog->setBigView();
    // The layout may resize the window only when later events are processed, so the check is
    // repeated until it holds.
    QTRY_VERIFY(dialog->width() > compact.width() && dialog->height() > compact.height());
    for (LegendItem* s : samples) {
        QCOMPARE(s->size(), QSize(24, 24));
        // Equal minimum and maximum sizes keep the layout from stretching or squeezing a sample.
        QCOMPARE(s->minimumSize(), QSize(24, 24));
        QCOMPARE(s->maximumSize(), QSize(24, 24));
    }
    dialog->setSmallView();
    QTRY_COMPARE(dialog->size(), compact);
    for (LegendItem* s : samples) {
        QCOMPARE(s->size(), QSize(19, 19));
    }
}

void TestLegendDialog::hatchedSampleOnBase() {
    auto* sample = dialog->findChild<LegendItem*>("loopBreak");
    const QImage image = sample->grab().toImage();
    QCOMPARE(image.size(), QSize(19, 19));
    // In a 19 by 19 sample the frame takes pixels 0 and 18 on each side, and the filling runs from
    // 1 to 17.
    const QColor border(Qt::lightGray);
    QCOMPARE(QColor(image.pixel(0, 0)), border);
    QCOMPARE(QColor(image.pixel(18, 18)), border);
    QCOMPARE(QColor(image.pixel(18, 7)), border);
    int red = 0;
    int base = 0;
    for (int y = 1; y < 18; ++y) {
        for (int x = 1; x < 18; ++x) {
            const QColor c(image.pixel(x, y));
            // The comparison is made before the addition, so each matching pixel adds 1.
            red += c == QColor(255, 132, 132);
            base += c == dialog->palette().color(QPalette::Base);
        }
    }
    // Out of 289 inner pixels both colours need more than ten: lines of the hatch and the base
    // colour showing between them. The exact share is left open because it depends on how the
    // pattern is drawn.
    QVERIFY(red > 10);
    QVERIFY(base > 10);

    // A solid brush, by contrast, must fill the centre, with the same frame around it.
    const QImage solid = dialog->findChild<LegendItem*>("loopFire")->grab().toImage();
    QCOMPARE(QColor(solid.pixel(9, 9)), QColor(255, 132, 132));
    QCOMPARE(QColor(solid.pixel(0, 9)), border);
}

QTEST_MAIN(TestLegendDialog)
#include "tst_LegendDialog.moc"
