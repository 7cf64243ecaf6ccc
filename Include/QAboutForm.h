#pragma once

#include <QDialog>

class QWidget;

namespace Ui {
class QAboutForm;
}

// The About window itself; QAboutDialog fills and runs it.
class QAboutForm : public QDialog {
    Q_OBJECT

public:
    explicit QAboutForm(QWidget* parent = nullptr);
    ~QAboutForm() override;

    Ui::QAboutForm* ui;
};
