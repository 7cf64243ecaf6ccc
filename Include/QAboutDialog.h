#pragma once

class QAboutForm;
class QString;
class QWidget;

// Fills the About window's labels, hides the rows left empty and runs the window. Not a widget
// itself, so any program can reuse it with its own texts.
class QAboutDialog {
public:
    explicit QAboutDialog(QWidget* parent = nullptr);
    virtual ~QAboutDialog();

    QAboutDialog(const QAboutDialog&) = delete;
    QAboutDialog& operator=(const QAboutDialog&) = delete;

    void setProgramName(const QString& text);
    void setProgramName(const char* utf8);
    void setVersion(const QString& text);
    void setVersion(const char* utf8);
    void setDescription(const QString& text);
    void setDescription(const char* utf8);
    void setCopyright(const QString& text);
    void setCopyright(const char* utf8);
    void setLicense(const QString& text);
    void setLicense(const char* utf8);
    void setContacts(const QString& text);
    void setContacts(const char* utf8);
    void setThirdParties(const QString& text);
    void setThirdParties(const char* utf8);

    int exec();

    QAboutForm* form() const { return aboutForm; }

private:
    QAboutForm* aboutForm;
};
