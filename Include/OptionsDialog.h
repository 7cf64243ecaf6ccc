#pragma once

#include <QDialog>
#include <optional>

#include "ReportSettings.h"
#include "journal/Render.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QVBoxLayout;
class QWidget;

namespace Ui {
class OptionsDialog;
}

// Shows the settings, lets the operator change them and tells the caller afterwards which ones
// changed. It applies nothing itself: the caller loads it through the setters, runs it, and on
// acceptance applies only what the change queries report.
class OptionsDialog : public QDialog {
    Q_OBJECT

public:
    // extraSettings adds the byte-logging and link-loss options of the advanced mode.
    OptionsDialog(QWidget* parent, bool extraSettings);
    ~OptionsDialog() override;

    bool fastQuery() const;
    bool autoResetAll() const;
    bool printAnswers() const;
    bool printCommands() const;
    bool smallView() const;
    bool queryRepeat() const;
    bool muteSound() const;
    bool connectAtStart() const;
    bool startInTray() const;
    bool reconnect() const;

    bool isFastQueryChanged() const;
    bool isAutoResetAllChanged() const;
    bool isPrintAnswersChanged() const;
    bool isPrintCommandsChanged() const;
    bool isSmallViewChanged() const;
    bool isQueryRepeatChanged() const;
    bool isMuteSoundChanged() const;
    bool isConnectAtStartChanged() const;
    bool isStartInTrayChanged() const;
    bool isReconnectChanged() const;

    // The interface language, none for the locale's; it takes effect at the next start.
    void setLanguageChoice(std::optional<journal::Language> language);
    std::optional<journal::Language> languageChoice() const;
    bool isLanguageChoiceChanged() const;

    // The broker and the alert program; they take effect at the next start.
    void setReports(const ReportSettings& settings);
    ReportSettings reports() const;
    bool isReportsChanged() const;

    // Refused, with what to change shown under the reports' settings, while the broker's
    // settings would not start: the same check kestrava-cli makes of its --mqtt options.
    void accept() override;

    // Says beside "Проверить звук" why the sound was not checked.
    void refuseSoundCheck();

signals:
    // The operator wants to hear the alarm sounds now, before the dialog closes.
    void soundCheckRequested();

public slots:
    void setFastQuery(bool b);
    void setAutoResetAll(bool b);
    void setPrintAnswers(bool b);
    void setPrintCommands(bool b);
    void setSmallView(bool b);
    void setQueryRepeat(bool b);
    void setMuteSound(bool b);
    void setConnectAtStart(bool b);
    void setStartInTray(bool b);
    void setReconnect(bool b);

private:
    void createExtraSettings();
    void createLanguageChoice();

    Ui::OptionsDialog* ui;
    QGroupBox* extraGroup = nullptr;
    QVBoxLayout* extraLayout = nullptr;
    QCheckBox* cbPrintAnswers = nullptr;
    QCheckBox* cbPrintCommands = nullptr;
    QCheckBox* cbQueryRepeat = nullptr;

    bool storedFastQuery = false;
    bool storedAutoResetAll = false;
    bool storedPrintAnswers = false;
    bool storedPrintCommands = false;
    bool storedSmallView = false;
    bool storedQueryRepeat = true;
    bool storedMuteSound = false;
    bool storedConnectAtStart = false;
    bool storedStartInTray = false;
    bool storedReconnect = true;

    ReportSettings storedReports;
    QComboBox* languageBox = nullptr;
    std::optional<journal::Language> storedLanguage;
};
