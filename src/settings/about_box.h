#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <QUrl>

class QLabel;
class UrlOpener;

// The program's name, version and build date, and links to the service's
// site. Run modally by the main window's "About" commands; "Close" ends it.
// The version label is "versionLabel"; the links are HomePageLink, SupportLink and
// SubscribeLink.
class AboutBox : public QDialog
{
    Q_OBJECT

public:
    static const QUrl HomePageUrl;
    static const QUrl SupportUrl;
    static const QUrl SubscribeUrl;

    // The icon is the application's own; the links open through the opener,
    // which must outlive the box.
    AboutBox(const QIcon &applicationIcon, UrlOpener &urlOpener, QWidget *parent = nullptr);
    ~AboutBox() override;

    // The version shown: QCoreApplication::applicationVersion() when set,
    // otherwise the version the program was built as.
    void setVersion(const QString &version);
    // The file whose last change gives the date: the program's own file.
    void setProgramFile(const QString &path);

    // "Version: " + the version, then "  -  " and the program file's date
    // ("Dec 09 2026") when the file is found. Written anew at every showing.
    QString versionLine() const;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLabel *createLink(const QString &text, const QString &objectName, const QUrl &url);

    UrlOpener &m_urlOpener;
    QString m_version;
    QString m_programFile;
    QLabel *m_versionLabel = nullptr;
};
